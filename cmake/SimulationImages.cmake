# The kernel files of data/ are images for the simulated DSP, not DSP code.
# Their bytes are built into the bring-up layer, so that the loaders know one
# when it stands in a program directory and never send it to a real board.
function(kx4_simulation_images target)
  file(GLOB images CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/*.QPCI)
  list(SORT images)
  set(arrays "")
  set(entries "")
  set(largest 0)
  set(n 0)
  foreach(image ${images})
    file(READ ${image} hex HEX)
    file(SIZE ${image} size)
    if(size GREATER largest)
      set(largest ${size})
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    get_filename_component(name ${image} NAME)
    string(APPEND arrays "// ${name}\nconstexpr char kImage${n}[] = {${bytes}};\n")
    string(APPEND entries "    std::string_view(kImage${n}, sizeof kImage${n}),\n")
    math(EXPR n "${n} + 1")
  endforeach()
  if(n EQUAL 0)
    set(entries "    std::string_view(),\n")
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/SimulationImages.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT "// Made by the build from the kernel files in data/.
#include \"bringup/SimulationImages.h\"

#include <array>

namespace {
${arrays}
constexpr std::array kImages = {
${entries}};

}  // namespace

const uint64_t kLargestSimulationImageBytes = ${largest};

bool IsSimulationImage(std::string_view Bytes) {
  for (const std::string_view image : kImages) {
    if (!image.empty() && Bytes == image) return true;
  }
  return false;
}
" @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
