# Packages from npm, pinned by a committed package.json and package-lock.json, installed at
# build time into a cache shared by build trees and keyed by the lockfile's hash (see
# npm_ci.cmake). Nothing from npm is ever committed.
#
#   hymnes_npm_modules(NAME PACKAGE_DIR OUT_VAR [ALL])
#       a target NAME that installs PACKAGE_DIR's lockfile, built by default with ALL; OUT_VAR
#       gets the file that then names the installed node_modules folder, for build steps to
#       depend on and read.

find_program(HYMNES_NPM npm)
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(hymnes_npm_cache_default "$ENV{XDG_CACHE_HOME}/hymnes/npm")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
    set(hymnes_npm_cache_default "$ENV{HOME}/.cache/hymnes/npm")
else()
    set(hymnes_npm_cache_default "${CMAKE_BINARY_DIR}/npm-cache")
endif()
set(HYMNES_NPM_CACHE "${hymnes_npm_cache_default}" CACHE PATH
    "Where npm packages are installed, one folder per lockfile")
set(HYMNES_NPM_CI_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/npm_ci.cmake")

function(hymnes_npm_modules name package_dir out_var)
    cmake_parse_arguments(PARSE_ARGV 3 NPM "ALL" "" "")
    get_filename_component(package_dir "${package_dir}" ABSOLUTE)
    set(path_file "${CMAKE_BINARY_DIR}/npm/${name}.path")
    add_custom_command(OUTPUT "${path_file}"
        COMMAND "${CMAKE_COMMAND}" -DNPM=${HYMNES_NPM} -DPACKAGE_DIR=${package_dir}
                -DCACHE_DIR=${HYMNES_NPM_CACHE} -DLINK=${path_file} -P "${HYMNES_NPM_CI_SCRIPT}"
        DEPENDS "${package_dir}/package.json" "${package_dir}/package-lock.json"
                "${HYMNES_NPM_CI_SCRIPT}"
        COMMENT "Installing the npm packages of ${package_dir}"
        VERBATIM)
    set(all "")
    if(NPM_ALL)
        set(all ALL)
    endif()
    add_custom_target(${name} ${all} DEPENDS "${path_file}")
    set(${out_var} "${path_file}" PARENT_SCOPE)
endfunction()
