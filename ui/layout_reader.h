// Reads a window layout: an XML document of the skin package.
//
// The dialect:
//
//   <Window size="600,400" maxsize="600,400" captionheight="230"
//           shadowimage="shadow.png" shadowcorner="1,1,1,1" shadowsize="8">
//     <Font id="0" name="微软雅黑" size="12" bold="false" italic="false" underline="false"
//           default="true"/>
//     ... controls ...
//   </Window>
//
// Window (the document element):
//   size           client size "w,h" of the window; absent: the window keeps its creation size
//   maxsize        largest size "w,h" (informational: skinned windows are not resizable)
//   captionheight  the top band, in pixels, where dragging moves the window (0: none)
//   shadowimage    picture of the drop shadow, a nine-grid with corners `shadowcorner`
//                  ("l,t,r,b" or one number for all four) in picture pixels
//   shadowsize     width in pixels of the shadow band around the window (0..64); the band is
//                  drawn outside the window's rectangle, fading out towards its outer edge
// Font: id (0..255), name (a family; Windows names are matched by fontconfig), size (pixel
//   height 1..512), bold, italic, underline, default (the font of controls without `font`).
//
// Controls are the children of Window (placed in the window like children of a Container),
// and of containers:
//   Control           a plain rectangle (colour, picture, border)
//   Label             one line of text
//   Text              read-only, word-wrapped text, usually on a background picture
//   Button            push button drawn from `image`; notification "click"
//   Option            radio option of `group`; "click", "selectchanged"
//   CheckBox          toggles on activation; "click", "selectchanged"
//   Container         children placed by their float rectangles; a child without `pos`
//                     fills the container
//   VerticalLayout    children stacked top to bottom (floating children excepted)
//   HorizontalLayout  children side by side, left to right
//
// Attributes of every control (unknown attributes are errors, so typos show):
//   name              the name FindControl looks up
//   pos="l,t,r,b"     rectangle relative to the parent's content box; implies float="true"
//                     unless float="false" is given; "l,t" alone with width and height
//   float             true: placed by pos; false: placed by the parent's layout
//   width, height     fixed size (0..32767); wins over pos' right and bottom
//   padding="l,t,r,b" margin kept around the control in a vertical or horizontal layout
//   visible, enabled, selected  "true" or "false"
//   text, tooltip     texts
//   font              font id of the window
//   textcolor, disabledtextcolor, bkcolor, bordercolor  "#AARRGGBB" or "#RRGGBB"
//   bkimage           picture stretched over the control (cell 0)
//   bordersize        0..64
//   textpadding       "l,t,r,b" inset of the text (for options and check boxes, the left
//                     inset leaves room for the check picture)
//   align             left, center, right;  valign: center or top;  wordwrap: true/false
//   image             the state picture: vertical strip of equal cells
//   imagestates       names of the cells in order, separated by blanks, from: normal hot
//                     pushed disabled (buttons), selected unselected (options, check boxes).
//                     A missing state falls back: pushed → hot → normal, disabled → normal.
//   imagecorner       nine-grid corners "l,t,r,b" of `image`
//   group             (Option) the group whose options exclude each other
//   inset, childgap   (containers) inner margin "l,t,r,b"; space between flowing children
//
// Coordinates are -32768..32767. A value out of range, a malformed number or colour, an
// unknown element or attribute, or a tree deeper than kMaxDepth or larger than kMaxControls
// rejects the whole layout with a message that names the element and attribute.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/canvas.h"
#include "ui/control.h"

namespace ui {

struct WindowLayout {
  int width = 0, height = 0;  // 0: not given
  int max_width = 0, max_height = 0;
  int caption_height = 0;
  ImageRef shadow_image;
  int shadow_size = 0;
  std::vector<std::pair<int, FontFace>> fonts;
  int default_font = 0;
  // Fills the window; the top-level controls are its children.
  std::unique_ptr<Container> root;
};

// Builds a control for an element the reader does not know; null: the element is an error.
using ControlFactory = std::function<std::unique_ptr<Control>(std::u16string_view kind)>;

constexpr int kMaxDepth = 32;
constexpr int kMaxControls = 4096;

// Null with *error set when the document is not a valid layout.
std::unique_ptr<WindowLayout> ReadLayout(std::string_view xml, std::string* error,
                                         const ControlFactory& factory = nullptr);

}  // namespace ui
