# bash completion for hymnes: subcommands, options, encodings, files and folders, and the
# entry names of the container for list, check, extract, render, remove and rename.
# Load it with `source completion/hymnes.bash`; the .deb installs it for bash-completion.

_hymnes_commands="list find check extract pack add remove rename recover serve render help"
_hymnes_encodings="UTF-8 CP1250 CP1251 CP1252 CP1253 CP1254 CP437 CP850 CP852 CP866 CP932
ISO-8859-1 ISO-8859-2 ISO-8859-5 ISO-8859-15 KOI8-R"

_hymnes_options() {
    local common="-f --file -h --help --version" progress="--progress --no-progress"
    local case="-i --ignore-case"
    case $1 in
    list) echo "$common -l --long --json --names-from --index $case" ;;
    find) echo "$common --json --names-from --index" ;;
    check) echo "$common --json --names-from --index $case $progress" ;;
    extract) echo "$common -C --directory -p --to-stdout -n --no-overwrite -v --verbose --names-from --index $case $progress" ;;
    pack) echo "$common --force --dry-run --strict --wait --names-to -T --files-from --null -v --verbose $progress" ;;
    add) echo "$common --dry-run --strict --wait --names-to -T --files-from --null -v --verbose $progress" ;;
    remove) echo "$common --dry-run -v --verbose --wait --names-from --index $case $progress" ;;
    rename) echo "$common --dry-run -v --verbose --wait --names-from --names-to --index $progress" ;;
    recover) echo "$common -o --output --force --json -v --verbose $progress" ;;
    serve) echo "$common --port --open --soundfont --names-from -v --verbose" ;;
    render) echo "$common -C --directory -o --output -p --to-stdout --format --rate --tempo --transpose --soundfont --mute --solo --emphasise --times --count-in --parts -j --jobs --progress -v --verbose --names-from --index $case" ;;
    esac
}

# A word as the shell will pass it, for the common cases: an opening quote dropped,
# backslash escapes undone.
_hymnes_dequote() {
    local word=$1 plain="" c
    case $word in
    \'*)
        printf '%s' "${word#\'}" # no escapes inside single quotes
        return
        ;;
    \"*) word=${word#\"} ;;
    esac
    while [ -n "$word" ]; do
        c=${word:0:1} word=${word:1}
        if [ "$c" = '\' ] && [ -n "$word" ]; then
            c=${word:0:1} word=${word:1}
        fi
        plain+=$c
    done
    printf '%s' "$plain"
}

# Entry names of the container, one per line; nothing for standard input.
_hymnes_entry_names() {
    local container=$1 encoding=$2
    [ "$container" = - ] && return
    local args=(list --for-completion -f "$container")
    [ -n "$encoding" ] && args+=(--names-from "$encoding")
    command hymnes "${args[@]}" 2>/dev/null
}

_hymnes() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local command="" container=carte.hymnes encoding="" i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        -f | --file | --names-from)
            # "--file=PATH" comes as three words where COMP_WORDBREAKS holds "=".
            local value=${COMP_WORDS[i + 1]}
            [ "$value" = = ] && value=${COMP_WORDS[i + 2]}
            if [ "$word" = --names-from ]; then
                encoding=$(_hymnes_dequote "$value")
            else
                container=$(_hymnes_dequote "$value")
            fi
            ;;
        --file=*) container=$(_hymnes_dequote "${word#--file=}") ;;
        --names-from=*) encoding=$(_hymnes_dequote "${word#--names-from=}") ;;
        -f?*) container=$(_hymnes_dequote "${word#-f}") ;;
        -*) ;;
        *) [ -z "$command" ] && [[ " $_hymnes_commands " == *" $word "* ]] && command=$word ;;
        esac
    done
    COMPREPLY=()
    if [ -z "$command" ]; then
        mapfile -t COMPREPLY < <(compgen -W "$_hymnes_commands --help --version" -- "$cur")
        return
    fi
    # The value of "--file=" completes as the word after "--file".
    if [ "$prev" = = ] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    case $prev in
    -f | --file | -o | --output | -T | --files-from | --soundfont)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        compopt -o filenames 2>/dev/null
        return
        ;;
    -C | --directory)
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        compopt -o filenames 2>/dev/null
        return
        ;;
    --names-from | --names-to)
        mapfile -t COMPREPLY < <(compgen -W "$_hymnes_encodings" -- "$cur")
        return
        ;;
    --format)
        mapfile -t COMPREPLY < <(compgen -W "wav flac ogg mp3" -- "$cur")
        return
        ;;
    --wait | --index | --port | --rate | --tempo | --transpose | --mute | --solo | --emphasise | \
        --times | -j | --jobs) return ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_hymnes_options "$command")" -- "$cur")
        return
    fi
    case $command in
    help)
        mapfile -t COMPREPLY < <(compgen -W "$_hymnes_commands" -- "$cur")
        ;;
    pack | add)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        compopt -o filenames 2>/dev/null
        ;;
    list | check | extract | render | remove | rename)
        # Whole arrays at a time, and split by the shell rather than read line by line (read
        # takes a pipe a byte at a time): fast enough for thousands of names.
        local typed names kept=() name
        typed=$(_hymnes_dequote "$cur")
        names=$(_hymnes_entry_names "$container" "$encoding")
        local IFS=$'\n' -
        set -f
        names=($names)
        if [ "$command" != rename ]; then
            # ENTRY is a pattern too: a name's own * ? [ \ must match only themselves.
            names=("${names[@]//\\/\\\\}")
            names=("${names[@]//\*/\\*}")
            names=("${names[@]//\?/\\?}")
            names=("${names[@]//\[/\\[}")
        fi
        for name in "${names[@]}"; do
            [[ $name == "$typed"* ]] && kept+=("$name")
        done
        ((${#kept[@]})) || return
        # As file names: readline shows them as they are, and quotes the one it inserts for
        # the quote the word opened, none, ' or ".
        COMPREPLY=("${kept[@]}")
        compopt -o filenames 2>/dev/null
        ;;
    esac
}

complete -F _hymnes hymnes
