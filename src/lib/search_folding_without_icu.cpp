// fold_for_search where ICU is missing (the Windows cross build): ASCII capitals folded,
// everything else kept, so that the server runs and a search without diacritics still finds
// plain names. The folding unit that needs no ICU replaces this.
#include "search_folding.h"

std::string fold_for_search(std::string_view utf8) {
    std::string out(utf8);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}
