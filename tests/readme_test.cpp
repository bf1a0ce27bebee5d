// The README's examples: every `$ command` line in its code blocks, run in order in a copy
// of the sources with the built programs on PATH, must print exactly the lines shown under
// it, standard output first, then standard error. Its fences must pair, so that it renders
// as written.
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

// What the README's fences make of it: the examples in its blocks, and what would render
// other than meant, each naming its line.
struct readme_layout {
    std::vector<example> examples;
    std::vector<std::string> faults;
};

bool is_fence(const std::string& line) {
    return line.rfind("```", 0) == 0;
}

readme_layout read_layout(std::istream& in) {
    readme_layout layout;
    int open_fence = 0; // the line of the fence that opened the block the reader is in; 0 outside
    bool in_example = false;
    int line_number = 0;
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        const std::string where = "README.md line " + std::to_string(line_number) + ": ";
        if (is_fence(line)) {
            if (open_fence != 0 && line != "```") {
                // A renderer reads this as a line of the block, not as its end.
                layout.faults.push_back(where + "'" + line +
                                        "' inside a block, where only a bare ``` can close it");
            }
            open_fence = open_fence == 0 ? line_number : 0;
            in_example = false;
        } else if (line.rfind("$ ", 0) == 0) {
            in_example = open_fence != 0;
            if (in_example) {
                layout.examples.push_back({line_number, line.substr(2), ""});
            } else {
                layout.faults.push_back(where + "'" + line +
                                        "' is outside any code block, so it renders as prose");
            }
        } else if (in_example) {
            layout.examples.back().expected += line + "\n";
        }
    }
    if (open_fence != 0) {
        // Fences pair from the top: the stray one may be any before this.
        layout.faults.push_back("README.md line " + std::to_string(open_fence) +
                                ": this ``` opens a block that no fence closes; an odd "
                                "number of fences turns prose into code and code into prose");
    }
    return layout;
}

readme_layout readme_layout_of(const fs::path& readme) {
    std::ifstream in(readme);
    return read_layout(in);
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
        readme_layout_of(fs::path(HYMNES_SOURCE_DIR) / "README.md").examples;
    ASSERT_FALSE(examples.empty()) << "no `$ command` line found in README.md";
    for (const example& shown : examples) {
        EXPECT_EQ(output_of(shown.command), shown.expected)
            << "README.md line " << shown.line_number << ": $ " << shown.command;
    }
}

TEST(ReadmeLayout, EveryFenceIsPairedAndEveryExampleInABlock) {
    const readme_layout layout = readme_layout_of(fs::path(HYMNES_SOURCE_DIR) / "README.md");
    for (const std::string& fault : layout.faults) {
        ADD_FAILURE() << fault;
    }
}

// The faults that once broke the README, each as the one line that names it.
TEST(ReadmeLayout, NamesTheLineOfEachFault) {
    struct row {
        const char* text;
        const char* fault;
    };
    for (const row& r : {
             row{"text\n```sh\nx\n```\nmore\n", nullptr},
             row{"```sh\n$ a\n```\nprose\n```\n$ b\n",
                 "README.md line 5: this ``` opens a block that no fence closes; an odd "
                 "number of fences turns prose into code and code into prose"},
             row{"prose\n$ hymnes list\n",
                 "README.md line 2: '$ hymnes list' is outside any code block, so it renders "
                 "as prose"},
             row{"```\nx\n```sh\n",
                 "README.md line 3: '```sh' inside a block, where only a bare ``` can close it"},
         }) {
        std::istringstream in(r.text);
        const std::vector<std::string> faults = read_layout(in).faults;
        if (r.fault == nullptr) {
            EXPECT_TRUE(faults.empty()) << r.text;
        } else {
            EXPECT_EQ(faults, std::vector<std::string>{r.fault}) << r.text;
        }
    }
}

} // namespace
