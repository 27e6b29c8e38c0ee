# ombrel_embed(<out_cpp> <input> <symbol>) writes a C++ file that defines
#   extern const unsigned char <symbol>[]; extern const std::size_t <symbol>_size;
# holding the bytes of <input>. The file is regenerated when the input changes.
function(ombrel_embed out_cpp input symbol)
  add_custom_command(
    OUTPUT "${out_cpp}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${input} -DOUTPUT=${out_cpp} -DSYMBOL=${symbol}
            -P "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake"
    DEPENDS "${input}" "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake"
    COMMENT "Embedding ${input}"
    VERBATIM)
endfunction()
