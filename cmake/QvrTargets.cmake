# What every target of the project gets, applied per target rather than to the whole tree:
# the warnings (errors when QVR_WERROR is on, as CI builds), and for the short-lived
# executables that are measured, the C++ runtime linked in statically.

option(QVR_WERROR "Treat compiler warnings as errors (CI turns this on)" OFF)
option(QVR_STATIC_RUNTIME "Link the C++ runtime statically into the tool (about 0.5 ms of every run)" ON)

function(qvr_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports std::string concatenation at -O3 as overlapping memcpy (GCC bug 105329).
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(QVR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Only for executables, and only where the runtime can be linked statically (not under the
# sanitizers, whose runtimes want the shared one).
function(qvr_static_runtime target)
  if(QVR_STATIC_RUNTIME AND NOT QVR_SANITIZE AND NOT QVR_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
