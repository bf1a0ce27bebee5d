// hymnes find: the entries whose name, title or words hold every word given, folded as the
// page folds them, so that "cantari" finds "Cântări".
#include "command_line.h"
#include "hymnes.h"
#include "inspection.h"
#include "name_encoding.h"
#include "printable.h"
#include "selection_options.h"
#include "text_folding.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// Filled by the parser and read by run_find. Of `selecting` only the index lists are set here,
// because the positional arguments are words to find, not entries.
struct find_options {
    std::string container;
    std::string names_from;
    bool json = false;
    std::vector<std::string> words;
    selection_arguments selecting;
};

// The words of the query, folded; the arguments split at white space as the page splits
// what is typed into its search field.
std::vector<std::string> query_words(const std::vector<std::string>& arguments) {
    std::vector<std::string> words;
    for (const std::string& argument : arguments) {
        // The query goes through the same folding as the searched texts, so the two can be
        // compared byte by byte.
        const std::string folded = fold_for_search(argument);
        std::size_t start = 0;
        while (start < folded.size()) {
            const std::size_t space = folded.find_first_of(" \t\n\r\f\v", start);
            const std::size_t end = space == std::string::npos ? folded.size() : space;
            // Leading or repeated spaces give empty pieces, which are dropped: " ave  maria" gives
            // "ave" and "maria". An empty word would match every text.
            if (end > start) {
                words.push_back(folded.substr(start, end - start));
            }
            // At the last word `end` is the size, so this steps past it and ends the loop.
            start = end + 1;
        }
    }
    return words;
}

// One word is enough here. search_entry has already made sure that every word occurs somewhere;
// this only tells which text to name as a place.
bool holds_any(const std::string& folded, const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(), [&folded](const std::string& word) {
        return folded.find(word) != std::string::npos;
    });
}

// The texts of an entry that find searches, in UTF-8 as they are shown.
struct entry_texts {
    std::string name;
    std::optional<std::string> title;
    // Not owned: the vector must outlive this struct, and the pointer must be set before
    // search_entry, which follows it unchecked.
    const std::vector<std::string>* lines = nullptr; // the words
};

struct hit {
    std::string line; // the first line of the words that holds a match, else the title
    // Points at string literals, so nothing has to be freed or kept alive.
    std::vector<const char*> where;
};

// The hit, where every word is in the name, the title or a line of the words.
std::optional<hit> search_entry(const entry_texts& texts, const std::vector<std::string>& words) {
    const std::string name = fold_for_search(texts.name);
    // A missing title becomes an empty text, which holds no word of a query.
    const std::string title = texts.title ? fold_for_search(*texts.title) : "";
    std::vector<std::string> lines;
    for (const std::string& line : *texts.lines) {
        lines.push_back(fold_for_search(line));
    }
    // The words may be spread over the texts: with "ave" in the title and "maria" in a line, the
    // entry is a hit. One word found nowhere rules it out.
    for (const std::string& word : words) {
        auto holds = [&word](const std::string& folded) {
            return folded.find(word) != std::string::npos;
        };
        if (!holds(name) && !holds(title) && std::none_of(lines.begin(), lines.end(), holds)) {
            return std::nullopt;
        }
    }
    hit found;
    if (holds_any(name, words)) {
        found.where.push_back("name");
    }
    if (holds_any(title, words)) {
        found.where.push_back("title");
    }
    // `lines` runs parallel to the original lines, so the index of a folded match gives the line
    // as it was written. Stopping at the first keeps "words" from being listed twice.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (holds_any(lines[i], words)) {
            found.where.push_back("words");
            found.line = (*texts.lines)[i];
            break;
        }
    }
    // No line matched, only the name or the title. Without a title the line stays empty, and
    // print_hit leaves out the quotes.
    if (found.line.empty() && texts.title) {
        found.line = *texts.title;
    }
    return found;
}

// `shown` with every match of the words marked for a terminal, in bold red as grep marks its
// matches: the folded matches mapped back to whole characters of the text.
std::string marked(const std::string& shown, const std::vector<std::string>& words) {
    const folded_text folded(shown);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const std::string& word : words) {
        // Each search goes on after the previous match. That needs words that are not empty, as
        // query_words gives them; an empty one would never move forward.
        for (std::size_t at = folded.text().find(word); at != std::string::npos;
             at = folded.text().find(word, at + word.size())) {
            spans.push_back(folded.source_span(at, at + word.size()));
        }
    }
    // The spans were gathered word by word; merging needs them in order of position.
    std::sort(spans.begin(), spans.end());
    std::string out;
    std::size_t done = 0;
    for (std::size_t i = 0; i < spans.size();) {
        auto [begin, end] = spans[i];
        // Joins spans that overlap or touch, so that marks never nest: (0,3) and (2,5) become
        // (0,5). The first span that starts beyond `end` opens the next mark.
        for (++i; i < spans.size() && spans[i].first <= end; ++i) {
            end = std::max(end, spans[i].second);
        }
        begin = std::max(begin, done);
        out += shown.substr(done, begin - done) + "\x1b[1;31m" + shown.substr(begin, end - begin) +
               "\x1b[0m";
        done = end;
    }
    return out + shown.substr(done);
}

// Matches are marked on a terminal, unless NO_COLOR asks for none. Windows consoles show the
// marks only when asked to, so they get none.
bool marks_matches(std::FILE* out) {
#if defined(_WIN32)
    (void)out;
    return false;
#else
    // NO_COLOR set to an empty string counts as not set.
    const char* no_color = std::getenv("NO_COLOR");
    return is_terminal(out) && (no_color == nullptr || *no_color == '\0');
#endif
}

void print_hit(const scanned_entry& entry, const entry_naming& naming, const hit& found,
               const std::vector<std::string>* marking, const streams& io) {
    std::string name = naming.shown;
    // Made printable before it is marked, so that printable never sees the color sequences added
    // below.
    std::string line = printable(found.line);
    if (marking != nullptr) {
        name = marked(name, *marking);
        line = marked(line, *marking);
    }
    print_line(io.out,
               formatted("%5llu  %s", static_cast<unsigned long long>(entry.index), name.c_str()) +
                   (found.line.empty() ? "" : "  \"" + line + "\""));
}

// Carries the name's text and the line as found, without the printable form or the marks that
// print_hit uses. `line` is an empty string when there is neither a matching line nor a title.
nlohmann::ordered_json hit_json(const scanned_entry& entry, const entry_naming& naming,
                                const hit& found) {
    return {{"index", entry.index},
            {"name", naming.text},
            {"line", found.line},
            {"where", found.where}};
}

int run_find(const find_options& options, const streams& io) {
    const std::vector<std::string> words = query_words(options.words);
    // An argument of spaces alone satisfies the parser's required WORDS but leaves no word. This
    // is settled before the container is opened.
    if (words.empty()) {
        return refuse_arguments(io, "find", "give the words to find");
    }
    std::optional<entry_selection> selection = parse_selection(options.selecting, "find", io);
    if (!selection) {
        return EXIT_USAGE;
    }
    container_reading reading;
    if (!start_reading(options.container, options.names_from, reading, io)) {
        return EXIT_USAGE;
    }
    name_decoder* decoder = reading.decoder.get();
    entry_reader reader(*reading.scan, decoder);
    facts_options wanted;
    wanted.notes = false; // the texts are enough
    const bool marking = !options.json && marks_matches(io.out);
    nlohmann::ordered_json hits = nlohmann::ordered_json::array();
    std::uint64_t entry_count = 0;
    std::uint64_t hit_count = 0;
    while (reader.next_entry()) {
        // Taken before the selection is applied, so skipped entries count too; tell_misses gets
        // the index of the last entry read.
        entry_count = reader.entry().index;
        // No names are passed, since find selects by --index alone.
        if (!selection->everything() && !selection->choose(entry_count, {})) {
            reader.skip();
            continue;
        }
        const entry_report report = reader.read_facts(wanted);
        const entry_naming& naming = reader.naming();
        // Kept in a local of its own because `texts` only points to it.
        const std::vector<std::string> lines = printed_lines(report.facts.words);
        entry_texts texts{naming.converted ? naming.text : naming.shown, std::nullopt, &lines};
        if (report.facts.report.has_title) {
            texts.title = midi_text(report.facts.report.title, decoder);
        }
        const std::optional<hit> found = search_entry(texts, words);
        if (!found) {
            continue;
        }
        ++hit_count;
        if (options.json) {
            hits.push_back(hit_json(reader.entry(), naming, *found));
        } else {
            print_hit(reader.entry(), naming, *found, marking ? &words : nullptr, io);
        }
    }
    if (options.json) {
        // Hits are collected and printed as one object after the scan. It is printed even without
        // hits, and before a read error is reported, so what was found until then is still shown.
        print_json(io.out, {{"entries", hits}});
    }
    if (told_read_error(*reading.scan, options.container, io)) {
        return EXIT_USAGE;
    }
    const bool missed = tell_misses(*selection, entry_count, options.container, io);
    // Finding nothing is a problem status, and so is a selection that tell_misses reports, even
    // when other entries matched.
    return hit_count == 0 || missed ? EXIT_PROBLEM : EXIT_OK;
}

} // namespace

void register_find(CLI::App& hymnes, command_runner& chosen) {
    // Shared with the runner, which is called after this function has returned; the parser writes
    // into the same object.
    auto options = std::make_shared<find_options>();
    CLI::App& command = add_subcommand(
        hymnes, "find",
        "Lists the entries whose name, title or words hold every one of WORDS, without regard "
        "to case or diacritics, as the page of hymnes serve searches: each entry's index, name "
        "and the first line of its words that holds one (else its title).");
    add_file_option(command, options->container, true);
    command.add_flag("--json", options->json, "one JSON object on standard output");
    add_names_from_option(command, options->names_from);
    add_index_option(command, options->selecting.index_lists);
    command.add_option("WORDS", options->words, "the words to find")->required();
    set_runner(command, chosen, [options](const streams& io) { return run_find(*options, io); });
}
