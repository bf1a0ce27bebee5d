# Installs the packages that a committed package-lock.json pins into a cache folder named
# after the lockfile's hash, unless that folder is there already: a second build tree, or a
# second build of the same tree, fetches nothing. Run with cmake -P at build time:
#   -DNPM=path -DPACKAGE_DIR=folder with package.json and package-lock.json
#   -DCACHE_DIR=the cache -DLINK=path of a file that gets the installed node_modules folder
# The install happens in a temporary folder that is renamed into place when complete, so that
# builds running at once never see a half-installed cache.
cmake_minimum_required(VERSION 3.25)

file(SHA256 "${PACKAGE_DIR}/package-lock.json" lock_hash)
string(SUBSTRING "${lock_hash}" 0 24 key)
get_filename_component(package_name "${PACKAGE_DIR}" NAME)
set(installed "${CACHE_DIR}/${package_name}-${key}")

if(NOT EXISTS "${installed}/node_modules/.package-lock.json")
    string(RANDOM LENGTH 8 suffix)
    set(scratch "${installed}.tmp-${suffix}")
    file(MAKE_DIRECTORY "${scratch}")
    file(COPY "${PACKAGE_DIR}/package.json" "${PACKAGE_DIR}/package-lock.json"
         DESTINATION "${scratch}")
    message(STATUS "npm ci for ${package_name} into ${installed}")
    execute_process(
        COMMAND "${NPM}" ci --ignore-scripts --no-audit --no-fund --loglevel=error
        WORKING_DIRECTORY "${scratch}"
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        file(REMOVE_RECURSE "${scratch}")
        message(FATAL_ERROR "npm ci failed for ${PACKAGE_DIR}/package-lock.json; check the "
                            "network to the npm registry, or configure with -DHYMNES_PLAYER=OFF")
    endif()
    file(RENAME "${scratch}" "${installed}" RESULT rename_status)
    if(NOT rename_status EQUAL 0)
        # Another build finished the same install first; theirs is as good as ours.
        file(REMOVE_RECURSE "${scratch}")
    endif()
endif()
file(WRITE "${LINK}" "${installed}/node_modules\n")
