# Copies the synthesizer's browser modules out of the installed npm packages into the folder
# the server's files are built from, with their bare imports ("spessasynth_core",
# "stb-vorbis") rewritten to the relative paths of the copies. A browser resolves only
# relative imports without an import map, and an inline import map would need its own hash
# in the Content-Security-Policy. Run with cmake -P at build time:
#   -DNODE_MODULES_FILE=file naming the node_modules folder  -DOUT_DIR=the player folder
cmake_minimum_required(VERSION 3.25)

file(STRINGS "${NODE_MODULES_FILE}" node_modules LIMIT_COUNT 1)
if(NOT IS_DIRECTORY "${node_modules}")
    message(FATAL_ERROR "${node_modules} is gone from the npm cache: delete "
                        "${NODE_MODULES_FILE} and build again")
endif()

# Each module: its package path, the name it is served under, and the imports it may use.
set(modules
    "spessasynth_lib/dist/index.js|spessasynth_lib.js|spessasynth_core"
    "spessasynth_lib/dist/spessasynth_processor.min.js|spessasynth_processor.min.js|"
    "spessasynth_core/dist/index.js|spessasynth_core.js|stb-vorbis"
    "stb-vorbis/dist/index.js|stb-vorbis.js|")

file(MAKE_DIRECTORY "${OUT_DIR}")
foreach(module IN LISTS modules)
    string(REPLACE "|" ";" fields "${module}")
    list(GET fields 0 source)
    list(GET fields 1 served)
    list(GET fields 2 dependency)
    file(READ "${node_modules}/${source}" text)
    if(dependency)
        string(REPLACE "from \"${dependency}\"" "from \"./${dependency}.js\"" text "${text}")
    endif()
    # Source maps are not shipped; a browser's developer tools would ask for them in vain.
    string(REGEX REPLACE "\n//# sourceMappingURL=[^\n]*" "" text "${text}")
    string(REGEX MATCH "(from|import)[ \t]*\\(?[ \t]*[\"'][^./\"'][^\"']*[\"']" bare "${text}")
    if(bare)
        message(FATAL_ERROR "${source} has an import the page cannot resolve: ${bare}")
    endif()
    file(WRITE "${OUT_DIR}/${served}.tmp" "${text}")
    file(RENAME "${OUT_DIR}/${served}.tmp" "${OUT_DIR}/${served}")
endforeach()
