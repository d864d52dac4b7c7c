# Warnings for our own targets.
add_library(vdl_warnings INTERFACE)
target_compile_options(vdl_warnings INTERFACE
  -Wall -Wextra -Wno-address-of-packed-member)
