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

std::string quoted_for_shell(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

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
    EXPECT_EQ(bash({"hymnes", "remove", "--"}),
              (words{"--file", "--help", "--version", "--dry-run", "--wait", "--names-from",
                     "--index", "--progress", "--no-progress"}));
    EXPECT_EQ(bash({"hymnes", "list", "--names-from", "ISO-8859-1"}),
              (words{"ISO-8859-1", "ISO-8859-15"}));
    EXPECT_EQ(bash({"hymnes", "extract", "-C", "s"}, false), (words{"sub folder"}));
    EXPECT_EQ(bash({"hymnes", "add", "-f", "o"}, false), (words{"other.hymnes"}));
}

// The options offered are the ones each command's --help lists, --for-completion aside.
TEST_F(Completion, BashOffersEveryOptionOfEachCommand) {
    std::string hymnes = quoted_for_shell(tool_path(HYMNES_FILE_NAME).string());
    for (const char* command :
         {"list", "check", "extract", "pack", "add", "remove", "rename", "recover", "serve"}) {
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

TEST_F(Completion, BashCompletesEntryNamesAsTheCommandTakesThem) {
    // Each name once; none with a line feed, none that is not valid text.
    // Every command takes patterns: the star must match only itself.
    for (const char* command : {"list", "check", "extract", "remove"}) {
        EXPECT_EQ(bash({"hymnes", command, ""}),
                  (words{"Psalm 23", "Heaven's Gate", "Who\\*", "Amen"}))
            << command;
    }
    EXPECT_EQ(bash({"hymnes", "remove", "Heav"}), (words{"Heaven's Gate"}));
    EXPECT_EQ(bash({"hymnes", "remove", "Psalm\\ "}), (words{"Psalm 23"}));
    EXPECT_EQ(bash({"hymnes", "remove", "\"Heaven's"}), (words{"Heaven's Gate"}));
    EXPECT_EQ(bash({"hymnes", "remove", "-f", "other.hymnes", ""}), (words{"Gloria"}));
    EXPECT_EQ(bash({"hymnes", "remove", "-f", "-", ""}), (words{}));
    EXPECT_EQ(bash({"hymnes", "remove", "-f", "missing.hymnes", ""}), (words{}));
}

TEST_F(Completion, ZshCompletesAnEntryNameAfterCompinit) {
    if (std::system("command -v zsh >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "zsh is not installed";
    }
    // An interactive zsh on a pseudo-terminal: type the start of a name and a tab.
    std::string script =
        "zmodload zsh/zpty\n"
        "zpty -b z 'PS1=\"%% \" TERM=dumb zsh -f -i'\n"
        "zpty -w z " +
        quoted_for_shell(
            "PATH=" + tool_path(HYMNES_FILE_NAME).parent_path().string() + ":$PATH; fpath=(" +
            HYMNES_SOURCE_DIR "/completion $fpath); autoload -U compinit; compinit -u -D; cd " +
            folder.string()) +
        "\n"
        "zpty -w -n z $'hymnes remove Hea\\t'\n"
        "sleep 1\n"
        "while zpty -r -t z line; do print -rn -- \"$line\"; done\n"
        "zpty -d z\n";
    write_file(folder / "drive.zsh", script);
    std::string screen = output_of("zsh -f " + quoted_for_shell((folder / "drive.zsh").string()));
    EXPECT_NE(screen.find("hymnes remove Heaven\\'s\\ Gate"), std::string::npos) << screen;
}

} // namespace
