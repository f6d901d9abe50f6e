# cmake -DOUTPUT=<file> -DPARTS=<file>|<file>|... -P KorvelJoin.cmake
# Writes the files PARTS, in their order and a blank line apart, into OUTPUT: korvel.js from its
# parts in web/src/. Written beside OUTPUT first, so that a failed run leaves no half file.
string(REPLACE "|" ";" parts "${PARTS}")
set(joining "${OUTPUT}.joining")
file(WRITE "${joining}" "")
set(separator "")
foreach(part IN LISTS parts)
    file(READ "${part}" text)
    file(APPEND "${joining}" "${separator}${text}")
    set(separator "\n")
endforeach()
file(RENAME "${joining}" "${OUTPUT}")
