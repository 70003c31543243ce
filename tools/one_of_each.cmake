# Fails when a basic the tree keeps once turns up a second time outside the files that own it:
#   cmake -DROOT=<source tree> -P one_of_each.cmake
# A new use belongs in the owner (common/, web/src/ui/simple-context.tsx); a file that truly
# needs the raw call joins its rule's list with the reason beside it. Tests, benches and test
# helpers are not checked.

cmake_minimum_required(VERSION 3.20)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P one_of_each.cmake")
endif()

file(GLOB_RECURSE cpp_files RELATIVE "${ROOT}"
  "${ROOT}/common/*.cpp" "${ROOT}/common/*.h"
  "${ROOT}/agent/*.cpp" "${ROOT}/agent/*.h"
  "${ROOT}/shell/*.cpp" "${ROOT}/shell/*.h")
list(FILTER cpp_files EXCLUDE REGEX "(^|/)(tests|bench|testing|test_support)/")
file(GLOB_RECURSE page_files RELATIVE "${ROOT}" "${ROOT}/web/src/*.ts" "${ROOT}/web/src/*.tsx")
list(FILTER page_files EXCLUDE REGEX "\\.test\\.tsx?$")

set(failures "")

# check(<what to use instead> <regex> <files> <allowed files...>)
function(check instead regex files)
  set(allowed ${ARGN})
  foreach(file IN LISTS ${files})
    if(file IN_LIST allowed)
      continue()
    endif()
    file(STRINGS "${ROOT}/${file}" hits REGEX "${regex}")
    if(hits)
      list(GET hits 0 first)
      string(REPLACE ";" " " first "${first}")
      string(STRIP "${first}" first)
      list(APPEND failures "${file}: `${first}` (use ${instead})")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

check("zentil::process::spawn or spawn_detached" "posix_spawn" cpp_files
  common/src/process.cpp)

check("zentil::log, or for a line the product prints on purpose an entry here" "std::cerr|[(]stderr[,)]" cpp_files
  common/src/log.cpp                         # the log's own sink
  shell/framework/panic.cpp                  # the panic text
  shell/app/panic_hook.cpp                   # the panic's console line
  shell/app/run.cpp                          # the context thread's end, before exit 101
  shell/agent_lifecycle/console.cpp          # the agent lifecycle's lines
  shell/provisioning/agent_provider.h        # the command line's own output stream
  shell/config/tools/asset_gen.cpp           # build tool usage and errors
  common/include/zentil/common/generated_file.h  # build tools' output and errors
  agent/server/main.cpp                      # the command line's own output stream
  agent/core/json_io.cpp)                    # the console line of a file kept aside

check("zentil::write_atomic" "rename[(]" cpp_files
  common/src/atomic_write.cpp
  shell/framework/plugins/updater/installer.cpp  # swaps installation folders
  shell/framework/plugins/updater/updater.cpp    # keeps a verified download
  shell/agent_lifecycle/cli_sync.cpp             # installs a copied program
  shell/provisioning/demo_workspace.cpp          # moves a folder aside
  shell/commands/plain_plugins/store.cpp)              # keeps an unreadable file aside

check("zentil::os_error_text" "\" [(]os error \"" cpp_files
  common/src/os_error.cpp)

check("zentil::url::parse" "curl_url[(]" cpp_files
  common/src/url.cpp)

check("createSimpleContext" "createContext[<(]" page_files
  web/src/ui/simple-context.tsx)

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "a second copy of a shared basic:\n  ${text}")
endif()
list(LENGTH cpp_files cpp_count)
list(LENGTH page_files page_count)
message(STATUS "one of each: ${cpp_count} C++ and ${page_count} page files checked")
