// Shell-style patterns for selecting entries by name: * ? [...] and \ to quote.
#ifndef HYMNES_NAME_PATTERN_H
#define HYMNES_NAME_PATTERN_H

#include <string_view>

// True when `pattern` matches the whole of `name`. '*' matches any run of characters, '?' one
// character, "[...]" one character of a set ("[a-z]", "[!0-9]" or "[^0-9]" for the others),
// '\' makes the next character ordinary. A character is a UTF-8 sequence where the bytes
// form one, else a single byte; '/' is an ordinary character.
bool name_matches(std::string_view pattern, std::string_view name);

#endif
