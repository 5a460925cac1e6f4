# The skin package "skin_uninstall.zip": the layouts of this folder and the images that
# skinart draws, packed so that the same sources give the same bytes.
set(KX_SKIN_SOURCE_DIR ${CMAKE_SOURCE_DIR}/skin)
set(KX_SKIN_BINARY_DIR ${CMAKE_BINARY_DIR}/skin)
set(KX_SKIN_ZIP ${KX_SKIN_BINARY_DIR}/skin_uninstall.zip)
set(KX_SKIN_IMAGE_NAMES
    Cancel.png Confirm.png btn_close.png btn_min.png btn_see.png btn_uninstall.png
    checkBox.png logo.png problem.png shadow.png uinstall_bg.png user_checkBox.png)

# Adds the rules that draw the images and pack KX_SKIN_ZIP; call once, from the folder of the
# program that links the package.
function(kx_skin_package)
  file(GLOB layouts CONFIGURE_DEPENDS ${KX_SKIN_SOURCE_DIR}/*.xml)
  set(images)
  foreach(name ${KX_SKIN_IMAGE_NAMES})
    list(APPEND images ${KX_SKIN_BINARY_DIR}/images/${name})
  endforeach()
  add_custom_command(OUTPUT ${images}
    COMMAND skinart images ${KX_SKIN_BINARY_DIR}/images
    DEPENDS skinart
    COMMENT "Skin images"
    VERBATIM)
  add_custom_command(OUTPUT ${KX_SKIN_ZIP}
    COMMAND skinart pack ${KX_SKIN_ZIP} ${layouts} ${images}
    DEPENDS skinart ${layouts} ${images}
    COMMENT "Skin package"
    VERBATIM)
endfunction()
