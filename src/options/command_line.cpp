#include "command_line.h"

#include "name_encoding.h"
#include "printable.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

CLI::App& add_subcommand(CLI::App& hymnes, const std::string& name,
                         const std::string& description) {
    CLI::App* command = hymnes.add_subcommand(name, description);
    command->set_version_flag("--version", std::string("hymnes ") + HYMNES_VERSION);
    command->allow_windows_style_options(false);
    return *command;
}

void set_runner(CLI::App& command, command_runner& chosen, command_runner run) {
    command.callback([&chosen, run] { chosen = run; });
}

namespace {

// Past some 30 years a wait is one that lasts as long as it takes, which is what -1 means
// inside: so the clock never meets a number of seconds it cannot count.
constexpr double LONGEST_WAIT_SECONDS = 1e9;

std::string checked_seconds(std::string& text) {
    char* end = nullptr;
    double seconds = std::strtod(text.c_str(), &end);
    bool number = !text.empty() && end != nullptr && *end == '\0' &&
                  text.find_first_of(" \t\n") == std::string::npos;
    if (!number || !(seconds >= 0)) {
        return "takes a number of seconds, 0 or more, not '" + printable(text) + "'";
    }
    if (seconds > LONGEST_WAIT_SECONDS) {
        text = "-1";
    }
    return "";
}

} // namespace

void add_wait_option(CLI::App& command, double& seconds) {
    seconds = -1;
    command
        .add_option("--wait", seconds,
                    "wait at most SECONDS for other changes to the container to finish, then "
                    "give up with exit status 3; 0 never waits (default: as long as it takes)")
        ->option_text("SECONDS")
        ->check(CLI::Validator(checked_seconds, ""));
}

void add_verbose_option(CLI::App& command, bool& verbose) {
    command.add_flag("-v,--verbose", verbose,
                     "a line on standard output for each entry written or removed; with "
                     "--dry-run, for every entry");
}

void add_names_to_option(CLI::App& command, std::string& encoding) {
    command
        .add_option("--names-to", encoding,
                    "store entry names in ENCODING (CP1250, CP1252, ISO-8859-2 ...), converted "
                    "from the file names")
        ->option_text("ENCODING");
}

bool container_not_a_folder(const std::string& path, const streams& io) {
    if (path != "-" && is_directory(path)) {
        say_error(io, folder_given(path));
        return false;
    }
    return true;
}

bool folder_exists_for(const std::string& path, const streams& io) {
    std::size_t end = path.size();
    while (end > 0 && !is_path_separator(path[end - 1])) {
        --end;
    }
    std::string folder = path.substr(0, end);
    while (folder.size() > 1 && is_path_separator(folder.back())) {
        folder.pop_back();
    }
    if (folder.empty() || is_directory(folder)) {
        return true;
    }
    file_info info{};
    say_error(io, stat_path(folder, info) ? shown_path(folder) + " is not a folder: " +
                                                shown_path(path) + " cannot be made in it"
                                          : "the folder " + shown_path(folder) +
                                                " does not exist; make it first, or "
                                                "name another with -f");
    return false;
}

// --- help and the parser's refusals ----------------------------------------------------------

namespace {

std::string wrapped_line(const std::string& line, std::size_t width, std::size_t indent) {
    std::string out;
    std::string rest = line;
    std::size_t text_start = line.find_first_not_of(' ');
    while (rest.size() > width) {
        // The last space that fits, past the indentation and the first word.
        std::size_t space = rest.rfind(' ', width);
        std::size_t earliest = rest.find_first_not_of(' ', std::min(rest.size(), text_start));
        if (space == std::string::npos || earliest == std::string::npos || space <= earliest) {
            space = rest.find(' ', width); // one word longer than the line: it runs over
            if (space == std::string::npos) {
                break;
            }
        }
        std::size_t end = rest.find_last_not_of(' ', space);
        out += rest.substr(0, end == std::string::npos ? 0 : end + 1) + "\n";
        std::size_t next = rest.find_first_not_of(' ', space);
        rest = next == std::string::npos ? "" : std::string(indent, ' ') + rest.substr(next);
        text_start = indent;
    }
    return out + rest;
}

// A positional named by each word it takes, as "OLD NEW": its command counts them itself.
bool names_its_words(const CLI::Option* option) {
    return !option->nonpositional() && option->get_name(true).find(' ') != std::string::npos;
}

// CLI11's help, wrapped to the terminal, and a required option marked even where its text
// is this program's own (CLI11 then drops its REQUIRED); a positional that names its words
// is shown as named, not as a list of any length that may be left out.
class help_formatter : public CLI::Formatter {
  public:
    explicit help_formatter(std::size_t width) : width_(width) {}

    std::string make_option_usage(const CLI::Option* option) const override {
        return names_its_words(option) ? option->get_name(true)
                                       : CLI::Formatter::make_option_usage(option);
    }

    std::string make_option_opts(const CLI::Option* option) const override {
        if (names_its_words(option)) {
            return "";
        }
        std::string opts = CLI::Formatter::make_option_opts(option);
        if (option->get_required() && option->nonpositional() &&
            !option->get_option_text().empty()) {
            opts += " (required)";
        }
        return opts;
    }

    std::string make_option(const CLI::Option* option, bool is_positional) const override {
        return item(make_option_name(option, is_positional) + make_option_opts(option),
                    make_option_desc(option));
    }

    std::string make_subcommand(const CLI::App* command) const override {
        return item(command->get_display_name(true), command->get_description());
    }

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        return wrapped_text(CLI::Formatter::make_help(app, std::move(name), mode), width_);
    }

  private:
    // A name and its description in two columns, the description on a line of its own when
    // the name leaves no gap of two spaces.
    std::string item(const std::string& name, const std::string& description) const {
        std::string line = "  " + name;
        if (line.size() + 2 > column_width_) {
            line += "\n";
            line.append(column_width_, ' ');
        } else {
            line.resize(column_width_, ' ');
        }
        std::string text;
        std::size_t start = 0;
        line += description;
        while (start <= line.size()) {
            std::size_t end = std::min(line.find('\n', start), line.size());
            text += wrapped_line(line.substr(start, end - start), width_, column_width_) + "\n";
            start = end + 1;
        }
        return text;
    }

    std::size_t width_;
};

// Where the continuation of a long line starts: at its description column (behind a gap of
// two spaces after its first words), else at its own indentation.
std::size_t continuation_indent(const std::string& line, std::size_t width) {
    std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) {
        return 0;
    }
    std::size_t gap = line.find("  ", indent);
    std::size_t column = gap == std::string::npos ? gap : line.find_first_not_of(' ', gap);
    std::size_t chosen = column != std::string::npos ? column : indent;
    // On a narrow terminal the text keeps at least half of each line.
    return chosen <= width / 2 ? chosen : indent <= width / 2 ? indent : 0;
}

std::vector<const CLI::App*> commands_of(const CLI::App& hymnes) {
    return hymnes.get_subcommands([](const CLI::App*) { return true; });
}

// The command that parsing chose, or hymnes itself.
const CLI::App& chosen_command(const CLI::App& hymnes) {
    auto chosen = hymnes.get_subcommands();
    return chosen.empty() ? hymnes : *chosen.front();
}

std::string command_line_of(const CLI::App& command) {
    return command.get_parent() == nullptr ? "hymnes" : "hymnes " + command.get_name();
}

// The command as messages name it: "pack", or "hymnes" itself.
std::string command_word(const CLI::App& command) {
    return command.get_parent() == nullptr ? "hymnes" : command.get_name();
}

// Edits that turn one word into the other, a swap of two neighbours counting as one.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t change = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// "'list'", "'recover' or 'remove'", "'a', 'b' or 'c'".
std::string quoted_choices(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + ("'" + words[i] + "'");
    }
    return text;
}

// The commands a mistyped word most likely meant: those it begins, else the nearest within
// two edits.
std::vector<std::string> nearest_commands(const CLI::App& hymnes, const std::string& word) {
    std::vector<std::string> begun;
    std::vector<std::string> near;
    std::size_t best = 3;
    for (const CLI::App* command : commands_of(hymnes)) {
        const std::string& name = command->get_name();
        if (!word.empty() && name.compare(0, word.size(), word) == 0) {
            begun.push_back(name);
        }
        std::size_t distance = edit_distance(word.substr(0, 16), name);
        if (distance < best) {
            best = distance;
            near.clear();
        }
        if (distance == best) {
            near.push_back(name);
        }
    }
    return begun.empty() ? near : begun;
}

// An argument as messages show it, quoted when it holds a space.
std::string shown_argument(const std::string& arg) {
    std::string shown = printable_short(arg);
    return arg.empty() || arg.find_first_of(" '") != std::string::npos ? "\"" + shown + "\""
                                                                       : shown;
}

std::string joined_arguments(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        text += " " + shown_argument(arg);
    }
    return text;
}

bool looks_like_option(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-' && arg != "--";
}

// The option that an argument such as "--wait=3" or "-fx.hymnes" gives, if the command has it.
const CLI::Option* option_given_by(const CLI::App& command, const std::string& arg) {
    if (!looks_like_option(arg)) {
        return nullptr;
    }
    std::string name =
        arg.compare(0, 2, "--") == 0 ? arg.substr(0, arg.find('=')) : arg.substr(0, 2);
    return command.get_option_no_throw(name);
}

// "-f/--file", "--wait", "FILE".
std::string option_label(const CLI::Option& option) {
    if (!option.nonpositional()) {
        return option.get_name(true);
    }
    std::string label;
    for (const std::string& name : option.get_snames()) {
        label += (label.empty() ? "-" : "/-") + name;
    }
    for (const std::string& name : option.get_lnames()) {
        label += (label.empty() ? "--" : "/--") + name;
    }
    return label;
}

// The command's options that a CLI11 message names, in the order it names them.
std::vector<const CLI::Option*> options_named_in(const std::string& message,
                                                 const CLI::App& command) {
    std::vector<const CLI::Option*> found;
    std::size_t start = 0;
    while (start < message.size()) {
        std::size_t end = message.find(' ', start);
        std::string word = message.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? message.size() : end + 1;
        word.erase(0, std::min(word.find_first_not_of("[("), word.size()));
        while (!word.empty() && std::string(":,])").find(word.back()) != std::string::npos) {
            word.pop_back();
        }
        if (!word.empty() && word != "-") {
            if (const CLI::Option* option = command.get_option_no_throw(word)) {
                found.push_back(option);
            }
        }
    }
    return found;
}

// The word that the value of an option's text begins with: "CONTAINER", "SECONDS".
std::string value_name(const CLI::Option& option) {
    std::string text = option.get_option_text();
    return text.substr(0, text.find(' '));
}

std::string text_after(const std::string& message, const std::string& marker) {
    std::size_t at = message.find(marker);
    return at == std::string::npos ? "" : message.substr(at + marker.size());
}

std::string no_such_option(const CLI::App& command, const std::string& arg) {
    return command_word(command) + " has no option '" + printable_short(arg) + "'";
}

// The other commands that have the option that `arg` names ("add, pack and remove"), or "":
// an option meant for another command is no file name to move behind "--".
std::string commands_with_option(const CLI::App& command, const std::string& arg) {
    if (command.get_parent() == nullptr || arg.compare(0, 2, "--") != 0) {
        return "";
    }
    std::vector<std::string> names;
    for (const CLI::App* each : commands_of(*command.get_parent())) {
        if (each != &command && option_given_by(*each, arg) != nullptr) {
            names.push_back(each->get_name());
        }
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

// Options that people bring from other tools, by the command they give them to: extract
// writes into a folder, which tar's -C names and others call an output or a destination.
const char* synonym_of(const std::string& command, const std::string& arg) {
    static const struct {
        const char* command;
        const char* arg;
        const char* option; // its long name
    } SYNONYMS[] = {
        {"extract", "-d", "directory"},       {"extract", "-o", "directory"},
        {"extract", "--dir", "directory"},    {"extract", "--output", "directory"},
        {"extract", "--out", "directory"},    {"extract", "--dest", "directory"},
        {"extract", "--folder", "directory"},
    };
    for (const auto& synonym : SYNONYMS) {
        if (command == synonym.command && arg == synonym.arg) {
            return synonym.option;
        }
    }
    return nullptr;
}

// The option of `command` that `arg` most likely means: a known synonym; for a long option,
// one whose name it begins, or the nearest within two edits. Nothing when none is near.
const CLI::Option* nearest_option(const CLI::App& command, const std::string& arg) {
    std::string word = arg.substr(0, arg.find('='));
    if (const char* synonym = synonym_of(command.get_name(), word)) {
        return command.get_option_no_throw("--" + std::string(synonym));
    }
    if (word.size() < 4 || word.compare(0, 2, "--") != 0) {
        return nullptr;
    }
    word.erase(0, 2);
    const CLI::Option* nearest = nullptr;
    std::size_t nearest_distance = 3;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            std::size_t distance =
                name.compare(0, word.size(), word) == 0 ? 0 : edit_distance(word, name);
            if (distance < nearest_distance) {
                nearest = option;
                nearest_distance = distance;
            }
        }
    }
    return nearest;
}

// How a suggestion names an option: "'-C' (--directory)", or "'--json'".
std::string suggested(const CLI::Option& option) {
    const auto& shorts = option.get_snames();
    const auto& longs = option.get_lnames();
    if (shorts.empty()) {
        return "'--" + longs.front() + "'";
    }
    return "'-" + shorts.front() + "'" + (longs.empty() ? "" : " (--" + longs.front() + ")");
}

std::string unknown_option(const CLI::App& command, const std::string& arg,
                           const std::vector<std::string>& args,
                           const std::vector<std::string>& unknown) {
    if (!args.empty() && std::find(args.begin(), args.end(), arg) == args.end()) {
        // CLI11 split the word ("-l=3" gives "-=3"): the word as written is named.
        auto written = std::find_if(args.begin(), args.end(), [&](const std::string& word) {
            return looks_like_option(word) && word.find(arg.substr(1)) != std::string::npos;
        });
        return no_such_option(command, written != args.end() ? *written : arg);
    }
    std::string text = no_such_option(command, arg);
    if (arg == "-V") {
        return text + "; --version shows the version";
    }
    std::string others = commands_with_option(command, arg);
    std::string theirs =
        others.empty()
            ? ""
            : others + " take" + (others.find(' ') == std::string::npos ? "s" : "") + " it";
    if (const CLI::Option* meant = nearest_option(command, arg)) {
        return text + "; did you mean " + suggested(*meant) + "?" +
               (theirs.empty() ? "" : " " + theirs);
    }
    if (!theirs.empty()) {
        return text + "; " + theirs;
    }
    bool takes_operands =
        !command.get_options([](const CLI::Option* option) { return !option->nonpositional(); })
             .empty();
    if (!takes_operands || std::find(args.begin(), args.end(), "--") != args.end()) {
        return text;
    }
    // The same line with the words taken for options moved behind "--".
    std::vector<std::string> mended;
    for (const std::string& word : args) {
        if (std::find(unknown.begin(), unknown.end(), word) == unknown.end()) {
            mended.push_back(word);
        }
    }
    mended.push_back("--");
    mended.insert(mended.end(), unknown.begin(), unknown.end());
    return text + "; a file or name that begins with '-' goes after --, as in 'hymnes" +
           joined_arguments(mended) + "'";
}

std::string conversion_message(const std::string& message, const CLI::Option* option) {
    std::string value = text_after(message, " = ");
    std::string name = option != nullptr ? option_label(*option) : "an option";
    if (option != nullptr && option->get_expected_max() == 0) { // a flag
        return name + " takes no value" +
               (value.empty() ? "" : ", not '" + printable_short(value) + "'");
    }
    return name + " cannot take '" + printable_short(value) + "'";
}

std::string count_message(const std::string& message, const CLI::Option* option) {
    std::string name = option != nullptr ? option_label(*option) : "an option";
    if (message.find("At Most") != std::string::npos) {
        return name + " is given " + text_after(message, "received ") + " times; give it once";
    }
    if (message.find("missing") != std::string::npos ||
        message.find("at least") != std::string::npos ||
        message.find("At least") != std::string::npos) {
        std::string value = option != nullptr ? value_name(*option) : "";
        return name + " needs a value" + (value.empty() ? "" : ": " + value);
    }
    return name + " is given the wrong number of values";
}

std::string required_message(const CLI::App& command, const CLI::Option* option) {
    if (option == nullptr) {
        std::string names;
        for (const CLI::App* each : commands_of(command)) {
            names += (names.empty() ? "" : ", ") + each->get_name();
        }
        return "a command is needed: " + names;
    }
    std::string what = option_label(*option);
    if (option->nonpositional() && !value_name(*option).empty()) {
        what += " " + value_name(*option);
    }
    bool many = option->get_expected_max() > 1;
    return command_word(command) + " needs " + (many ? "at least one " : "") + what + ": " +
           option->get_description();
}

std::string two_options_message(const std::vector<const CLI::Option*>& named, const char* joined,
                                const char* fallback) {
    if (named.size() < 2) {
        return fallback;
    }
    return option_label(*named[0]) + joined + option_label(*named[1]);
}

} // namespace

const CLI::App* command_named(const CLI::App& hymnes, const std::string& name) {
    for (const CLI::App* command : commands_of(hymnes)) {
        if (command->get_name() == name) {
            return command;
        }
    }
    return nullptr;
}

void use_help_formatter(CLI::App& hymnes, std::size_t width) {
    width = std::max<std::size_t>(width, 20);
    auto formatter = std::make_shared<help_formatter>(width);
    // The descriptions keep most of a narrow terminal's width.
    formatter->column_width(std::min<std::size_t>(30, width * 2 / 5));
    hymnes.formatter(formatter);
}

std::string help_text(const CLI::App& command) {
    return command.get_formatter()->make_help(&command, command_line_of(command),
                                              CLI::AppFormatMode::Normal);
}

std::string wrapped_text(const std::string& text, std::size_t width) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        out += wrapped_line(line, width, continuation_indent(line, width));
        if (end == std::string::npos) {
            break;
        }
        out += '\n';
        start = end + 1;
    }
    return out;
}

std::string unknown_command(const CLI::App& hymnes, const std::string& word) {
    std::string text = "'" + printable_short(word) + "' is not a hymnes command; ";
    if (word == "version") {
        return text + "'hymnes --version' shows the version";
    }
    std::vector<std::string> nearest = nearest_commands(hymnes, word);
    if (nearest.empty()) {
        return text + "'hymnes help' lists the commands";
    }
    return text + "did you mean " + quoted_choices(nearest) + "?";
}

std::string unfit_start(const CLI::App& hymnes, const std::vector<std::string>& args) {
    if (args.empty()) {
        return required_message(hymnes, nullptr);
    }
    const std::string& first = args.front();
    if (first == "-h" || first == "--help" || first == "--version") {
        return "";
    }
    if (first == "-V") {
        return "hymnes has no option -V; 'hymnes --version' shows the version";
    }
    if (!looks_like_option(first)) {
        return command_named(hymnes, first) != nullptr ? "" : unknown_command(hymnes, first);
    }
    auto named = std::find_if(args.begin(), args.end(), [&](const std::string& arg) {
        return command_named(hymnes, arg) != nullptr;
    });
    if (named == args.end()) {
        return "'" + printable_short(first) +
               "' is not an option of hymnes itself; options go after "
               "a command, as in 'hymnes list --help'";
    }
    const CLI::App& command = *command_named(hymnes, *named);
    if (option_given_by(command, first) == nullptr) {
        return no_such_option(command, first);
    }
    std::vector<std::string> mended{*named};
    mended.insert(mended.end(), args.begin(), named);
    mended.insert(mended.end(), named + 1, args.end());
    return "options go after the command: 'hymnes" + joined_arguments(mended) + "', not 'hymnes" +
           joined_arguments(args) + "'";
}

std::string usage_message(const CLI::ParseError& failure, const CLI::App& hymnes,
                          const std::vector<std::string>& args) {
    const CLI::App& command = chosen_command(hymnes);
    // An unknown option throws the rest off: a missing FILE is often a file that begins with
    // '-'. It is told first.
    std::vector<std::string> unknown;
    for (const std::string& arg : hymnes.remaining(true)) {
        if (looks_like_option(arg)) {
            unknown.push_back(arg);
        }
    }
    if (!unknown.empty()) {
        return unknown_option(command, unknown.front(), args, unknown);
    }
    std::string message = failure.what();
    std::vector<const CLI::Option*> named = options_named_in(message, command);
    const CLI::Option* option = named.empty() ? nullptr : named.front();
    if (dynamic_cast<const CLI::ConversionError*>(&failure) != nullptr) {
        return conversion_message(message, option);
    }
    if (dynamic_cast<const CLI::ValidationError*>(&failure) != nullptr) {
        // The project's own checks give the rest of the sentence.
        std::string detail = text_after(message, ": ");
        return (option != nullptr ? option_label(*option) : "an option") + " " + detail;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&failure) != nullptr) {
        return count_message(message, option);
    }
    if (dynamic_cast<const CLI::RequiredError*>(&failure) != nullptr) {
        return required_message(command, option);
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&failure) != nullptr) {
        std::vector<std::string> extra = hymnes.remaining(true);
        return command_word(command) + " does not take " +
               (extra.empty() ? std::string("these arguments")
                              : "'" + joined_arguments(extra).substr(1) + "'");
    }
    if (dynamic_cast<const CLI::RequiresError*>(&failure) != nullptr) {
        return two_options_message(named, " works only with ", "an option needs another one");
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&failure) != nullptr) {
        return two_options_message(named, " cannot be given with ",
                                   "two options cannot be given together");
    }
    // Configuration files, and the parser's own faults: nothing a user wrote can be named.
    return command_word(command) + " cannot make sense of these arguments";
}

int refuse_arguments(const streams& io, const std::string& command, const std::string& message) {
    say_error(io, message);
    write_text(io.err, "Try 'hymnes " + command + " --help' for more information.\n");
    return EXIT_USAGE;
}

std::string usage_hint(const CLI::App& hymnes) {
    return "Try '" + command_line_of(chosen_command(hymnes)) + " --help' for more information.\n";
}

std::optional<int> parse_arguments(CLI::App& app, const std::vector<std::string>& args,
                                   const streams& io) {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::Success& success) {
        std::ostringstream text;
        app.exit(success, text, text);
        write_text(io.out, text.str());
        return EXIT_OK;
    } catch (const CLI::ParseError& failure) {
        say_error(io, usage_message(failure, app, args));
        write_text(io.err, usage_hint(app));
        return EXIT_USAGE;
    }
    return std::nullopt;
}
