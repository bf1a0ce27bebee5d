# The folding table, made at build time from Unicode's character data by
# cmake/folding_table.py: HYMNES_FOLDING_TABLE_INC, which src/lib/text_folding.cpp includes
# from HYMNES_FOLDING_TABLE_DIR, and HYMNES_FOLDING_TABLE_JS, the page's module of the same
# table; the target hymnes-folding-table makes both.
set(HYMNES_FOLDING_TABLE_DIR "${CMAKE_BINARY_DIR}/folding")
set(HYMNES_FOLDING_TABLE_INC "${HYMNES_FOLDING_TABLE_DIR}/text_folding_table.inc")
set(HYMNES_FOLDING_TABLE_JS "${HYMNES_FOLDING_TABLE_DIR}/folding_table.js")
set(_hymnes_folding_script "${CMAKE_CURRENT_LIST_DIR}/folding_table.py")
add_custom_command(OUTPUT "${HYMNES_FOLDING_TABLE_INC}" "${HYMNES_FOLDING_TABLE_JS}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${HYMNES_FOLDING_TABLE_DIR}"
    COMMAND "${Python3_EXECUTABLE}" "${_hymnes_folding_script}" "${HYMNES_UNICODE_DATA}"
            "${HYMNES_FOLDING_TABLE_INC}" "${HYMNES_FOLDING_TABLE_JS}"
    DEPENDS "${_hymnes_folding_script}" "${HYMNES_UNICODE_DATA}"
    COMMENT "Making the folding table from ${HYMNES_UNICODE_DATA}"
    VERBATIM)
add_custom_target(hymnes-folding-table DEPENDS "${HYMNES_FOLDING_TABLE_INC}" "${HYMNES_FOLDING_TABLE_JS}")
