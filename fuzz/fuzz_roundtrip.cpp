// Makes a set of named MIDI-ish files from each input, packs them, extracts them with
// hymnes-extract and compares; then adds and removes entries and compares the container,
// byte for byte, with a model of what it must hold.
#include "extraction_run.h"
#include "harness.h"
#include "hymnes.h"
#include "name_encoding.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path base;

using entries = std::vector<std::pair<std::string, std::string>>; // name, payload, in order

[[noreturn]] void broken(const char* promise) {
    std::fprintf(stderr, "fuzz_roundtrip: broken promise: %s\n", promise);
    std::abort();
}

// Reads the input as records: a name of up to 15 bytes from a file-name-safe alphabet, with
// non-ASCII bytes among them, and a payload of up to 2047 bytes.
class records {
  public:
    records(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool next(std::string& name, std::string& payload) {
        static const char ALPHABET[] = "abcAB0 ._-+()\xc3\xa2\xc8\x9b\xe2\x82\xac";
        if (at_ + 3 > size_) {
            return false;
        }
        std::size_t name_length = data_[at_] % 16;
        std::size_t payload_length = (data_[at_ + 1] | (data_[at_ + 2] << 8)) % 2048;
        at_ += 3;
        name.clear();
        for (std::size_t i = 0; i < name_length && at_ < size_; ++i) {
            name += ALPHABET[data_[at_++] % (sizeof ALPHABET - 1)];
        }
        std::size_t available = std::min(payload_length, size_ - at_);
        payload.assign(reinterpret_cast<const char*>(data_ + at_), available);
        at_ += available;
        return true;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

std::string container_of(const entries& model) {
    std::string bytes;
    for (const auto& [name, payload] : model) {
        bytes += name + "\r\n" + std::to_string(payload.size()) + "\r\n" + payload;
    }
    return bytes;
}

// Whether the file name `name`.mid can exist and pack gives it back as `name`.
bool usable(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find("..") != 0;
}

// Writes the files of `batch` into a fresh folder; returns their paths.
std::vector<std::string> write_inputs(const fs::path& folder, const entries& batch) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (const auto& [name, payload] : batch) {
        fs::path path = folder / (name + ".mid");
        std::ofstream(path, std::ios::binary)
            .write(payload.data(), static_cast<std::streamsize>(payload.size()));
        paths.push_back(path.string());
    }
    return paths;
}

int hymnes(std::vector<std::string> args, const std::vector<std::string>& files) {
    args.push_back("--"); // names and paths may begin with '-'
    args.insert(args.end(), files.begin(), files.end());
    return run_hymnes(args, {harness::discard(), harness::discard()});
}

// Whether add refuses `batch` for a UTF-8 name beside stored names in another encoding, where
// it would store a second encoding and miss the entry the name means: nothing changes then.
bool add_refuses_encoding(const entries& model, const entries& batch) {
    bool legacy = false;
    for (const auto& [stored, bytes] : model) {
        name_bytes kind = classify_name(stored);
        if (kind == name_bytes::utf8) {
            return false;
        }
        legacy = legacy || kind == name_bytes::other;
    }
    for (const auto& [name, bytes] : batch) {
        if (legacy && classify_name(name) == name_bytes::utf8) {
            return true;
        }
    }
    return false;
}

// Extracts the container with hymnes-extract and compares the files with the model.
void check_extraction(const fs::path& container, const entries& model) {
    fs::path folder = base / "extracted";
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(container, folder / "carte.hymnes");
    fs::current_path(folder);
    run_extraction();
    fs::current_path(base);
    std::map<std::string, std::string> expected, found;
    for (const auto& [name, payload] : model) {
        expected[name + ".mid"] = payload;
    }
    for (const auto& item : fs::directory_iterator(folder)) {
        std::string name = item.path().filename().string();
        if (name != "carte.hymnes") {
            found[name] = harness::read_file(item.path());
        }
    }
    if (found != expected) {
        broken("hymnes-extract did not give back the packed files");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base = harness::make_base("hymnes-fuzz-roundtrip");
    fs::current_path(base);
    harness::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    records input(data, size);
    std::string name, payload;
    entries packed, added;
    std::vector<std::string> removed;
    std::map<std::string, bool> seen;
    // Records go, in turn, to pack, to add, and to remove (by name).
    for (int turn = 0; input.next(name, payload); ++turn) {
        if (!usable(name)) {
            continue;
        }
        if (turn % 3 == 0 && !seen[name]) {
            packed.emplace_back(name, payload);
            seen[name] = true;
        } else if (turn % 3 == 1) {
            bool twice = false;
            for (const auto& [other, bytes] : added) {
                twice = twice || other == name;
            }
            if (!twice) {
                added.emplace_back(name, payload);
            }
        } else {
            removed.push_back(name);
        }
    }
    fs::path container = base / "carte.hymnes";
    fs::remove(container);
    if (hymnes({"pack", "-f", container.string()}, write_inputs(base / "in", packed)) !=
        (packed.empty() ? 2 : 0)) {
        broken("pack refused files it should take");
    }
    if (packed.empty()) {
        return 0;
    }
    if (harness::read_file(container) != container_of(packed)) {
        broken("pack wrote another container than the files make");
    }
    check_extraction(container, packed);

    entries model = packed;
    if (!added.empty() && add_refuses_encoding(model, added)) {
        if (hymnes({"add", "-f", container.string()}, write_inputs(base / "in", added)) != 1) {
            broken("add took a UTF-8 name beside names in another encoding");
        }
        if (harness::read_file(container) != container_of(model)) {
            broken("add changed the container it refused");
        }
    } else if (!added.empty()) {
        if (hymnes({"add", "-f", container.string()}, write_inputs(base / "in", added)) != 0) {
            broken("add failed");
        }
        for (const auto& [new_name, new_payload] : added) {
            bool replaced = false;
            for (auto& [old_name, old_payload] : model) {
                if (old_name == new_name) {
                    old_payload = new_payload;
                    replaced = true;
                }
            }
            if (!replaced) {
                model.emplace_back(new_name, new_payload);
            }
        }
        if (harness::read_file(container) != container_of(model)) {
            broken("add gave another container than the model");
        }
    }

    std::vector<std::string> present;
    for (const std::string& doomed : removed) {
        for (const auto& [old_name, old_payload] : model) {
            if (old_name == doomed) {
                present.push_back(doomed);
                break;
            }
        }
    }
    if (!present.empty()) {
        if (hymnes({"remove", "-f", container.string()}, present) != 0) {
            broken("remove failed");
        }
        entries kept;
        for (const auto& item : model) {
            bool gone = false;
            for (const std::string& doomed : present) {
                gone = gone || item.first == doomed;
            }
            if (!gone) {
                kept.push_back(item);
            }
        }
        model = kept;
        if (harness::read_file(container) != container_of(model)) {
            broken("remove gave another container than the model");
        }
    }
    check_extraction(container, model);
    return 0;
}
