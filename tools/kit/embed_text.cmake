# Writes OUT, a C++ file defining `const char NAME[]` with the text of IN,
# so that a tool carries a data file of the repository inside itself.
# cmake -DIN=... -DOUT=... -DNAME=... -P embed_text.cmake
file(READ ${IN} text)
string(FIND "${text}" ")embedded\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string's closing delimiter")
endif()
file(WRITE ${OUT}.tmp "// Made from ${IN} by embed_text.cmake; do not edit.\nextern const char ${NAME}[];\nconst char ${NAME}[] = R\"embedded(${text})embedded\";\n")
file(RENAME ${OUT}.tmp ${OUT})
