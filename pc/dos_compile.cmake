# The real-mode build the loader and the FM driver share: g++ -m16 (386 code
# in real mode), freestanding. The steps are custom commands, so this code
# sees none of the host build's flags. Each caller adds its optimisation
# level (and any flag of its own) to DOS_CXX_BASE_FLAGS.
set(DOS_CXX_BASE_FLAGS
  -m16 -march=i386 -fomit-frame-pointer -mregparm=3 -std=c++20
  -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-asynchronous-unwind-tables
  -fno-stack-protector -fcf-protection=none -mno-mmx -mno-sse -mno-sse2 -mno-80387
  -mpreferred-stack-boundary=2 -fno-threadsafe-statics -fno-builtin -nostdlib
  -Wall -Wextra -Werror)
set(DOS_ASM_FLAGS -m16 -march=i386 -ffreestanding -nostdlib)

# dos_compile(OBJECTS_VAR OBJ_DIR LABEL CXX_FLAGS <flags...> SOURCES <paths...>)
# compiles each source (.S with DOS_ASM_FLAGS, C++ with CXX_FLAGS) into
# OBJ_DIR and sets OBJECTS_VAR to the objects, in order.
function(dos_compile objects_var obj_dir label)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "CXX_FLAGS;SOURCES")
  set(objects)
  foreach(src ${arg_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" obj_name ${rel})
    set(obj ${obj_dir}/${obj_name}.o)
    if(src MATCHES "\\.S$")
      set(flags ${DOS_ASM_FLAGS})
    else()
      set(flags ${arg_CXX_FLAGS})
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND g++ ${flags} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "${label}: ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${objects_var} ${objects} PARENT_SCOPE)
endfunction()
