// The shell completions, driven the way the shells drive them: bash's function with
// COMP_WORDS and COMP_CWORD set, zsh's through a pseudo-terminal after compinit. What counts
// is the word the shell would pass to hymnes, so every candidate is unquoted by the shell.
#include "fixture_builder.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tool_runner;
using fixture::entry;
using words = std::vector<std::string>;

std::string output_of(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, got);
        }
        pclose(pipe);
    }
    return out;
}

class Completion : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("hymnes-completion-" + std::to_string(process_id()));
        fs::remove_all(folder);
        fs::create_directories(folder / "sub folder");
        write_file(folder / "carte.hymnes", entry("Psalm 23", "a") + entry("Heaven's Gate", "b") +
                                                entry("Who*", "c") + entry("line\nbreak", "d") +
                                                entry("bad\xff", "e") + entry("Amen", "f") +
                                                entry("Amen", "g"));
        write_file(folder / "other.hymnes", entry("Gloria", "h"));
    }
    void TearDown() override { fs::remove_all(folder); }

    // Bash's candidates for completing `line`, its last word being the one completed. With
    // `as_passed`, each is the word that bash would pass to hymnes once it is on the command
    // line, after the opening quote of the word if it has one; without, the raw candidate,
    // as for file names, which bash quotes itself.
    words bash(const words& line, bool as_passed = true) {
        std::string script =
            "PATH=" + quoted_for_shell(tool_path(HYMNES_FILE_NAME).parent_path().string()) +
            ":$PATH; cd " + quoted_for_shell(folder.string()) + " && source " +
            quoted_for_shell(HYMNES_SOURCE_DIR "/completion/hymnes.bash") + " && COMP_WORDS=(";
        for (const std::string& word : line) {
            script += quoted_for_shell(word) + " ";
        }
        script += "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _hymnes; "
                  "cur=${COMP_WORDS[COMP_CWORD]}; quote=; "
                  "case $cur in [\\\"\\']*) quote=${cur:0:1} ;; esac; "
                  "for reply in \"${COMPREPLY[@]}\"; do ";
        script += as_passed ? "eval \"set -- $quote$reply$quote\"; " : "set -- \"$reply\"; ";
        script += "printf '%s\\0' \"$1\"; done";
        std::string out = output_of("bash -c " + quoted_for_shell(script));
        words found;
        for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos;
             start = end + 1) {
            found.push_back(out.substr(start, end - start));
        }
        return found;
    }

    fs::path folder;
};

TEST_F(Completion, BashCompletesCommandsOptionsAndEncodings) {
    EXPECT_EQ(bash({"hymnes", "ex"}), (words{"extract"}));
    EXPECT_EQ(bash({"hymnes", "he"}), (words{"help"}));
    EXPECT_EQ(bash({"hymnes", "fi"}), (words{"find"}));
    EXPECT_EQ(bash({"hymnes", "help", "re"}), (words{"remove", "rename", "recover", "render"}));
    EXPECT_EQ(bash({"hymnes", "remove", "--"}),
              (words{"--file", "--help", "--version", "--dry-run", "--verbose", "--wait",
                     "--names-from", "--index", "--ignore-case", "--progress", "--no-progress"}));
    EXPECT_EQ(bash({"hymnes", "list", "--names-from", "ISO-8859-1"}),
              (words{"ISO-8859-1", "ISO-8859-15"}));
    EXPECT_EQ(bash({"hymnes", "extract", "-C", "s"}, false), (words{"sub folder"}));
    EXPECT_EQ(bash({"hymnes", "add", "-f", "o"}, false), (words{"other.hymnes"}));
    EXPECT_EQ(bash({"hymnes", "render", "--format", "f"}), (words{"flac"}));
}

// The options offered are the ones each command's --help lists, --for-completion aside.
TEST_F(Completion, BashOffersEveryOptionOfEachCommand) {
    std::string hymnes = quoted_for_shell(tool_path(HYMNES_FILE_NAME).string());
    for (const char* command : {"list", "find", "check", "extract", "pack", "add", "remove",
                                "rename", "recover", "serve", "render"}) {
        std::string help = output_of(hymnes + " " + command + " --help");
        std::set<std::string> listed;
        for (std::size_t at = 0; (at = help.find('-', at)) != std::string::npos;) {
            std::size_t end = help.find_first_not_of("-abcdefghijklmnopqrstuvwxyzCT", at);
            bool starts_word = at == 0 || help[at - 1] == ' ' || help[at - 1] == ',';
            if (starts_word && end - at > 1 && help.compare(at, 16, "--for-completion") != 0) {
                listed.insert(help.substr(at, end - at));
            }
            at = end;
        }
        words offered = bash({"hymnes", command, "-"});
        EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), listed) << command;
    }
}

TEST_F(Completion, BashOffersEntryNamesAsTheCommandTakesThem) {
    // Each name once; none with a line feed, none that is not valid text. Every command
    // takes patterns: the star must match only itself. Readline quotes them as file names.
    for (const char* command : {"list", "check", "extract", "remove"}) {
        EXPECT_EQ(bash({"hymnes", command, ""}, false),
                  (words{"Psalm 23", "Heaven's Gate", "Who\\*", "Amen"}))
            << command;
    }
    EXPECT_EQ(bash({"hymnes", "remove", "Heav"}, false), (words{"Heaven's Gate"}));
    EXPECT_EQ(bash({"hymnes", "remove", "Psalm\\ "}, false), (words{"Psalm 23"}));
    EXPECT_EQ(bash({"hymnes", "remove", "\"Heaven's"}, false), (words{"Heaven's Gate"}));
    EXPECT_EQ(bash({"hymnes", "remove", "-f", "other.hymnes", ""}, false), (words{"Gloria"}));
    EXPECT_EQ(bash({"hymnes", "remove", "-f", "-", ""}, false), (words{}));
    EXPECT_EQ(bash({"hymnes", "remove", "-f", "missing.hymnes", ""}, false), (words{}));
}

struct typed_case {
    std::string typed; // after "hymnes "; a tab follows, then Enter
    words passed;      // the arguments that hymnes then gets
};

// Both shells, interactive on a pseudo-terminal (zsh's zpty), with `hymnes` a function that
// prints its arguments: what a user types, a tab, Enter, and what the program would get.
class ShellCompletion : public Completion, public ::testing::WithParamInterface<const char*> {
  protected:
    std::string session(const std::vector<std::string>& keys) {
        std::string shell = GetParam();
        std::string path = tool_path(HYMNES_FILE_NAME).parent_path().string();
        std::string setup =
            shell == "bash" ? "PATH=" + path +
                                  ":$PATH; source " HYMNES_SOURCE_DIR "/completion/hymnes.bash; "
                                  "bind 'set show-all-if-ambiguous on'"
                            : "PATH=" + path +
                                  ":$PATH; fpath=(" HYMNES_SOURCE_DIR
                                  "/completion $fpath); autoload -U compinit; compinit -u -D";
        setup += "; cd " + quoted_for_shell(folder.string()) +
                 "; hymnes() { printf '@@'; printf '<%s>' \"$@\"; echo; }";
        std::string start =
            shell == "bash" ? "PS1=\"$ \" TERM=dumb INPUTRC=/dev/null bash --norc --noprofile -i"
                            : "PS1=\"%% \" TERM=dumb zsh -f -i";
        std::string script = "zmodload zsh/zpty\nzpty -b s " + quoted_for_shell(start) +
                             "\nzpty -w s " + quoted_for_shell(setup) + "\nsleep 0.5\n";
        for (const std::string& key : keys) {
            // Long enough for the completion to run hymnes and draw.
            script += "zpty -w -n s " + quoted_for_shell(key) +
                      (key == "\n" ? "\nsleep 0.2\n" : "\nsleep 0.6\n");
        }
        script += "while zpty -r -t s line; do print -rn -- \"$line\"; done\nzpty -d s\n";
        write_file(folder / "drive.zsh", script);
        return output_of("zsh -f " + quoted_for_shell((folder / "drive.zsh").string()));
    }
    void SetUp() override {
        if (std::system("command -v zsh >/dev/null 2>&1") != 0 ||
            std::system((std::string("command -v ") + GetParam() + " >/dev/null 2>&1").c_str()) !=
                0) {
            GTEST_SKIP() << "zsh drives the shells here, and " << GetParam()
                         << " or zsh is not installed";
        }
        Completion::SetUp();
        fs::create_directories(folder / "dmg");
        write_file(folder / "dmg" / "zero.hymnes",
                   entry("Imnul 07 de seara", "a") + entry("Say \"yes\"", "b") +
                       entry("Psalm 1", "c") + entry("Psalm 100", "d"));
    }
};

TEST_P(ShellCompletion, QuotesANameForTheQuoteOpenedAndReadsEveryFormOfFile) {
    const std::string zero = "dmg/zero.hymnes";
    const typed_case cases[] = {
        // The three quote contexts, with the quote character inside the name.
        {"extract 'Heav", {"extract", "Heaven's Gate"}},
        {"extract \"Heav", {"extract", "Heaven's Gate"}},
        {"extract Heav", {"extract", "Heaven's Gate"}},
        {"remove -f " + zero + " \"Say", {"remove", "-f", zero, "Say \"yes\""}},
        {"remove -f " + zero + " 'Say", {"remove", "-f", zero, "Say \"yes\""}},
        {"extract Wh", {"extract", "Who\\*"}},
        {"fi", {"find"}},
        // The container named in each form -f takes.
        {"remove --file=" + zero + " Imnul\\ 07",
         {"remove", "--file=" + zero, "Imnul 07 de seara"}},
        {"remove -f" + zero + " 'Imnul 07", {"remove", "-f" + zero, "Imnul 07 de seara"}},
        {"list --file " + zero + " \"Imnul", {"list", "--file", zero, "Imnul 07 de seara"}},
    };
    std::vector<std::string> keys;
    for (const typed_case& c : cases) {
        keys.push_back("hymnes " + c.typed + "\t");
        keys.push_back("\n");
    }
    // The listing shows names as they are, without the backslashes that quote them.
    keys.push_back("hymnes list -f " + zero + " Psalm\t\t");
    std::string screen = session(keys);
    std::vector<words> passed;
    for (std::size_t at = 0; (at = screen.find("@@<", at)) != std::string::npos;) {
        std::size_t end = screen.find_first_of("\r\n", at);
        std::string line = screen.substr(at + 2, end - at - 2);
        words args;
        for (std::size_t open = 0; (open = line.find('<', open)) != std::string::npos;) {
            std::size_t close = line.find(">", open);
            // A name may hold '>' no more than '<' here; the cases have neither.
            args.push_back(line.substr(open + 1, close - open - 1));
            open = close;
        }
        passed.push_back(args);
        at = end;
    }
    ASSERT_EQ(passed.size(), std::size(cases)) << screen;
    for (std::size_t i = 0; i < passed.size(); ++i) {
        EXPECT_EQ(passed[i], cases[i].passed) << cases[i].typed;
    }
    EXPECT_NE(screen.find("Psalm 100"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Psalm\\ 100"), std::string::npos) << screen;
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellCompletion, ::testing::Values("bash", "zsh"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
