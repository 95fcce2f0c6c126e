# Every target of ours gets the same warnings; -Werror only where CI asks for it.
add_library(velquor_warnings INTERFACE)
target_compile_options(velquor_warnings INTERFACE -Wall -Wextra)
if(VELQUOR_WERROR)
  target_compile_options(velquor_warnings INTERFACE -Werror)
endif()
# Cheap bounds checks in the standard library catch indexing faults in every build.
target_compile_definitions(velquor_warnings INTERFACE _GLIBCXX_ASSERTIONS)
# GCC's flow analysis reports uninitialised members inside the standard library (std::regex, std::function)
# once the sanitizers instrument it; those reports are false and would stop -Werror builds.
if(VELQUOR_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(velquor_warnings INTERFACE -Wno-maybe-uninitialized)
endif()
