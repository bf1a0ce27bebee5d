#include "hymnes.h"
#include "platform.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args = program_arguments(argc, argv);
    int status = run_hymnes(args, {stdout, stderr});
    // Output that cannot be written (a full disk, a closed pipe) is a failure, not a success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fputs("hymnes: cannot write to standard output\n", stderr);
        return status == 0 ? 1 : status;
    }
    return status;
}
