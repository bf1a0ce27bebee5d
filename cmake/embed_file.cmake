# cmake -DINPUT=FILE -DOUTPUT=SOURCE -DSYMBOL=NAME -P embed_file.cmake
# Writes SOURCE, a C++ file that defines the web_asset_bytes NAME holding FILE's bytes.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# Lines of 32 bytes keep the file readable to editors and diff.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.new" "// Generated from ${INPUT}.
#include \"web_assets.h\"

namespace {
// One byte more than the file, so that an empty file is a valid array too.
const unsigned char bytes[] = {
${bytes}0};
} // namespace

extern const web_asset_bytes ${SYMBOL};
const web_asset_bytes ${SYMBOL}{bytes, ${size}};
")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
