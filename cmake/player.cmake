# The page's player: spessasynth_lib and the packages it imports, from npm, built into
# hymnes-serve under /player/. Without it the page lists, searches and draws, and says that
# this build has no player. The server runs on Linux only, so Windows builds have none.
# cmake/web_assets.cmake comes first.

include("${CMAKE_CURRENT_LIST_DIR}/npm.cmake")

set(hymnes_player_default OFF)
if(HYMNES_SERVE AND (HYMNES_NPM OR HYMNES_CI_DEFAULT))
    # Continuous integration and the packages it makes always carry the player: there a
    # missing npm is an error, not a quietly poorer build.
    set(hymnes_player_default ON)
endif()
option(HYMNES_PLAYER "Build the page's MIDI player (spessasynth_lib, from npm) into hymnes-serve"
       ${hymnes_player_default})

set(HYMNES_PLAYER_MODULES spessasynth_lib.js spessasynth_core.js stb-vorbis.js
    spessasynth_processor.min.js)
set(HYMNES_PLAYER_DIR "${CMAKE_BINARY_DIR}/player")

if(HYMNES_PLAYER AND HYMNES_SERVE)
    if(NOT HYMNES_NPM)
        message(FATAL_ERROR "the player needs npm: install it (apt install npm), or configure "
                            "with -DHYMNES_PLAYER=OFF")
    endif()
    hymnes_npm_modules(hymnes-player-packages "${CMAKE_SOURCE_DIR}/web" player_modules_file)
    set(player_outputs "")
    foreach(module IN LISTS HYMNES_PLAYER_MODULES)
        list(APPEND player_outputs "${HYMNES_PLAYER_DIR}/${module}")
    endforeach()
    add_custom_command(OUTPUT ${player_outputs}
        COMMAND "${CMAKE_COMMAND}" -DNODE_MODULES_FILE=${player_modules_file}
                -DOUT_DIR=${HYMNES_PLAYER_DIR} -P "${CMAKE_CURRENT_LIST_DIR}/player_files.cmake"
        DEPENDS "${player_modules_file}" "${CMAKE_CURRENT_LIST_DIR}/player_files.cmake"
        COMMENT "Preparing the player's modules for the page"
        VERBATIM)
    add_custom_target(hymnes-player ALL DEPENDS ${player_outputs})
    foreach(module IN LISTS HYMNES_PLAYER_MODULES)
        hymnes_web_asset("/player/${module}" "${HYMNES_PLAYER_DIR}/${module}" DEPENDS hymnes-player)
    endforeach()
endif()
