// The README's examples: every `$ command` line in its code blocks, run in order in a copy
// of the sources with the built programs on PATH, must print exactly the lines shown under
// it, standard output first, then standard error.
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tool_runner;

struct example {
    int line_number = 0;
    std::string command;
    std::string expected; // the lines shown under the command, each ending in a line feed
};

std::vector<example> readme_examples(const fs::path& readme) {
    std::ifstream in(readme);
    std::vector<example> examples;
    bool in_block = false;
    bool in_example = false;
    int line_number = 0;
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        if (line.rfind("```", 0) == 0) {
            in_block = !in_block;
            in_example = false;
        } else if (in_block && line.rfind("$ ", 0) == 0) {
            examples.push_back({line_number, line.substr(2), ""});
            in_example = true;
        } else if (in_example) {
            examples.back().expected += line + "\n";
        }
    }
    return examples;
}

std::string quoted_for_shell(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The sources as a fresh clone has them: no build trees, no repository metadata.
void copy_sources(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const fs::directory_entry& item : fs::directory_iterator(from)) {
        const std::string name = item.path().filename().string();
        if (name == "build" || name == ".git") {
            continue;
        }
        fs::copy(item.path(), to / name,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
}

class Readme : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch = fs::temp_directory_path() / ("hymnes-readme-" + std::to_string(process_id()));
        fs::remove_all(scratch);
        copy_sources(HYMNES_SOURCE_DIR, scratch / "hymnes");
    }
    void TearDown() override { fs::remove_all(scratch); }

    // What the command prints, as a user of the README would run it in the sources' folder.
    std::string output_of(const std::string& command) {
        const fs::path out = scratch / "stdout";
        const fs::path err = scratch / "stderr";
        const std::string tools = tool_path(HYMNES_FILE_NAME).parent_path().string();
        const std::string shell = "cd " + quoted_for_shell((scratch / "hymnes").string()) +
                                  " && PATH=" + quoted_for_shell(tools) + ":\"$PATH\" sh -c " +
                                  quoted_for_shell(command) + " </dev/null >" +
                                  quoted_for_shell(out.string()) + " 2>" +
                                  quoted_for_shell(err.string());
        if (std::system(shell.c_str()) == -1) {
            return "sh could not be started\n";
        }
        return read_file(out) + read_file(err);
    }

    fs::path scratch;
};

TEST_F(Readme, EveryExamplePrintsTheLinesShownUnderIt) {
    const std::vector<example> examples =
        readme_examples(fs::path(HYMNES_SOURCE_DIR) / "README.md");
    ASSERT_FALSE(examples.empty()) << "no `$ command` line found in README.md";
    for (const example& shown : examples) {
        EXPECT_EQ(output_of(shown.command), shown.expected)
            << "README.md line " << shown.line_number << ": $ " << shown.command;
    }
}

} // namespace
