# cmake -DNM=nm -DMODULE=vellidor-sdl.so -DOUTPUT=file -P module_imports.cmake
# Writes the linker's dynamic list of every symbol MODULE takes from
# elsewhere (its undefined symbols, versions dropped): the program exports
# those alone, so that the module binds as before while a run that never
# loads it relocates, hashes and maps only a small symbol table.
execute_process(COMMAND "${NM}" -D --undefined-only "${MODULE}" OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not list the symbols of ${MODULE}")
endif()
string(REGEX MATCHALL "[UwvV] [^\n@]+" entries "${listing}")
set(body "")
foreach(entry IN LISTS entries)
  string(SUBSTRING "${entry}" 2 -1 name)
  string(APPEND body "  \"${name}\";\n")
endforeach()
file(WRITE "${OUTPUT}.new" "{\n${body}};\n")
# Rewritten only when it changed, so that the program is linked again only then.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
