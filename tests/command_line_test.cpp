// The program's own words for what the parser refuses, one row per kind of refusal, and the
// help wrapped to the terminal's width.
#include "command_line.h"
#include "hymnes.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using args = std::vector<std::string>;

struct refusal_case {
    args line;
    // A refusal that no command line of today's commands makes: thrown after `line` parsed.
    std::shared_ptr<CLI::ParseError> thrown;
    std::string expected;
};

// The message for `line` as run_hymnes would say it after the parser refused it.
std::string message_for(const refusal_case& row) {
    CLI::App hymnes("", "hymnes");
    command_runner chosen;
    register_list(hymnes, chosen);
    register_extract(hymnes, chosen);
    register_pack(hymnes, chosen);
    register_add(hymnes, chosen);
    register_recover(hymnes, chosen);
    register_check(hymnes, chosen);
    args reversed(row.line.rbegin(), row.line.rend());
    try {
        hymnes.parse(reversed);
    } catch (const CLI::ParseError& failure) {
        return usage_message(failure, hymnes, row.line);
    }
    return row.thrown ? usage_message(*row.thrown, hymnes, row.line) : "(accepted)";
}

template <typename Error, typename... Texts>
std::shared_ptr<CLI::ParseError> error(Texts... texts) {
    return std::make_shared<Error>(texts...);
}

TEST(UsageMessage, EachKindOfParserRefusalIsOneSentenceOfOurs) {
    const refusal_case cases[] = {
        // Conversion: a value that the option's type cannot hold; a flag given a value.
        {{"list", "--json=abc"}, nullptr, "--json takes no value, not 'abc'"},
        {{"pack", "x"},
         error<CLI::ConversionError>("Could not convert: --wait = 1.2.3"),
         "--wait cannot take '1.2.3'"},
        // Validation: the whole sentence, never the range of a double.
        {{"add", "--wait", "abc", "x"},
         nullptr,
         "--wait takes a number of seconds, 0 or more, not 'abc'"},
        {{"add", "--wait", "-1", "x"},
         nullptr,
         "--wait takes a number of seconds, 0 or more, not '-1'"},
        // Argument count: given twice, given no value.
        {{"list", "-f", "a", "-f", "b"}, nullptr, "-f/--file is given 2 times; give it once"},
        {{"list", "-f"}, nullptr, "-f/--file needs a value: CONTAINER"},
        // Extras: an unknown option, a file that begins with '-', a word too many.
        {{"recover", "--bogus"}, nullptr, "recover has no option '--bogus'"},
        {{"list", "-l=3"}, nullptr, "list has no option '-l=3'"},
        {{"pack", "-f", "a.hymnes", "-x.mid"},
         nullptr,
         "pack has no option '-x.mid'; a file or name that begins with '-' goes after --, as in "
         "'hymnes pack -f a.hymnes -- -x.mid'"},
        // An option near one of the command's: a synonym, a prefix, a typo; "--" only where
        // none is near.
        {{"extract", "--dir", "out"},
         nullptr,
         "extract has no option '--dir'; did you mean '-C' (--directory)?"},
        {{"extract", "-d", "out"},
         nullptr,
         "extract has no option '-d'; did you mean '-C' (--directory)?"},
        {{"extract", "-o", "out"},
         nullptr,
         "extract has no option '-o'; did you mean '-C' (--directory)?"},
        {{"extract", "--output", "out"},
         nullptr,
         "extract has no option '--output'; did you mean '-C' (--directory)? recover takes it"},
        {{"list", "--jsno"}, nullptr, "list has no option '--jsno'; did you mean '--json'?"},
        {{"check", "--prog"}, nullptr, "check has no option '--prog'; did you mean '--progress'?"},
        {{"list", "-x"},
         nullptr,
         "list has no option '-x'; a file or name that begins with '-' goes after --, as in "
         "'hymnes list -- -x'"},
        // An option of other commands is named as theirs, not moved behind "--".
        {{"list", "--wait", "3", "Amen"},
         nullptr,
         "list has no option '--wait'; pack and add take it"},
        {{"recover", "-o", "new.hymnes", "Amen", "Gloria"},
         nullptr,
         "recover does not take 'Amen Gloria'"},
        // Required: a positional, an option.
        {{"pack"}, nullptr, "pack needs at least one FILE: the MIDI files, or folders of them"},
        {{"recover"}, nullptr, "recover needs -o/--output NEW: the new container"},
        // Requires and excludes, named from the options of the command.
        {{"pack", "x"},
         error<CLI::RequiresError>("--dry-run", "--force"),
         "--dry-run works only with --force"},
        {{"pack", "x"},
         error<CLI::ExcludesError>("--dry-run", "--force"),
         "--dry-run cannot be given with --force"},
        // What no user can have written: a sentence that still names the command.
        {{"pack", "x"},
         error<CLI::ConfigError>("INI was not able to parse x"),
         "pack cannot make sense of these arguments"},
        {{"pack", "x"},
         error<CLI::FileError>("x was not readable"),
         "pack cannot make sense of these arguments"},
        {{"pack", "x"},
         error<CLI::InvalidError>("FILE"),
         "pack cannot make sense of these arguments"},
        {{"pack", "x"},
         error<CLI::HorribleError>("?"),
         "pack cannot make sense of these arguments"},
    };
    for (const refusal_case& row : cases) {
        std::string said = message_for(row);
        EXPECT_EQ(said, row.expected) << row.line.front();
        EXPECT_EQ(said.find("Value "), std::string::npos);
        EXPECT_LT(said.size(), 200u) << said;
    }
}

TEST(UsageMessage, AnOptionBeforeTheCommandIsPutAfterIt) {
    CLI::App hymnes("", "hymnes");
    command_runner chosen;
    register_list(hymnes, chosen);
    register_add(hymnes, chosen);
    EXPECT_EQ(unfit_start(hymnes, {"--wait", "3", "add", "Amen.mid"}),
              "options go after the command: 'hymnes add --wait 3 Amen.mid', not 'hymnes --wait 3 "
              "add Amen.mid'");
    EXPECT_EQ(unfit_start(hymnes, {"--wait", "3", "list"}), "list has no option '--wait'");
    EXPECT_EQ(unfit_start(hymnes, {"--json"}),
              "'--json' is not an option of hymnes itself; options go after a command, as in "
              "'hymnes list --help'");
    EXPECT_EQ(unfit_start(hymnes, {"list", "--wait", "3"}), "");
    EXPECT_EQ(unfit_start(hymnes, {"--help"}), "");
}

TEST(UsageMessage, AnUnknownCommandIsNamedWithTheNearestOne) {
    CLI::App hymnes("", "hymnes");
    command_runner chosen;
    for (auto* add : {register_list, register_check, register_extract, register_pack, register_add,
                      register_remove, register_recover}) {
        add(hymnes, chosen);
    }
    const std::pair<std::string, std::string> cases[] = {
        {"lsit", "did you mean 'list'?"},
        {"ls", "did you mean 'list'?"},
        {"ext", "did you mean 'extract'?"},
        {"re", "did you mean 'remove' or 'recover'?"},
        {"chekc", "did you mean 'check'?"},
        {"frobnicate", "'hymnes help' lists the commands"},
        {"version", "'hymnes --version' shows the version"},
    };
    for (const auto& [word, advice] : cases) {
        EXPECT_EQ(unknown_command(hymnes, word),
                  "'" + word + "' is not a hymnes command; " + advice);
    }
    std::string long_word(70000, 'x');
    EXPECT_LT(unknown_command(hymnes, long_word).size(), 300u);
}

TEST(HelpText, LongLinesWrapAtTheWidthUnderTheirDescriptionColumn) {
    EXPECT_EQ(wrapped_text("  --strict   refuse a file that is not valid\n", 30),
              "  --strict   refuse a file\n             that is not valid\n");
    EXPECT_EQ(wrapped_text("Packs FILEs into a new container, in order.", 20),
              "Packs FILEs into a\nnew container, in\norder.");
    // A word longer than the line runs over rather than being cut.
    EXPECT_EQ(wrapped_text("see https://example.org/a/very/long/path", 10),
              "see\nhttps://example.org/a/very/long/path");
    EXPECT_EQ(wrapped_text("short\n\nlines\n", 10), "short\n\nlines\n");
}

TEST(HelpText, EveryLineFitsAndRequiredOptionsAreMarked) {
    for (std::size_t width : {40u, 80u, 132u}) {
        CLI::App hymnes("", "hymnes");
        use_help_formatter(hymnes, width);
        command_runner chosen;
        register_pack(hymnes, chosen);
        register_recover(hymnes, chosen);
        for (const CLI::App* command : hymnes.get_subcommands({})) {
            std::string help = help_text(*command);
            std::size_t start = 0;
            for (std::size_t end; (end = help.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                // The one long word in these texts is the container's option.
                std::string line = help.substr(start, end - start);
                if (line.find("(default: ./carte.hymnes)") == std::string::npos) {
                    EXPECT_LE(line.size(), width) << line;
                }
            }
            if (command->get_name() == "recover") {
                EXPECT_NE(help.find("-o,--output NEW (required)"), std::string::npos) << help;
            }
        }
    }
}

// rename's two words are each needed (--index standing for OLD), where add's FILEs may be
// left out for -T's.
TEST(HelpText, APositionalThatNamesItsWordsIsShownAsNamed) {
    CLI::App hymnes("", "hymnes");
    use_help_formatter(hymnes, 80);
    command_runner chosen;
    register_add(hymnes, chosen);
    register_rename(hymnes, chosen);
    std::string rename = help_text(*command_named(hymnes, "rename"));
    EXPECT_NE(rename.find("Usage: hymnes rename [OPTIONS] OLD NEW\n"), std::string::npos) << rename;
    EXPECT_NE(rename.find("\n  OLD NEW    "), std::string::npos) << rename;
    std::string add = help_text(*command_named(hymnes, "add"));
    EXPECT_NE(add.find("Usage: hymnes add [OPTIONS] [FILE...]\n"), std::string::npos) << add;
}

} // namespace
