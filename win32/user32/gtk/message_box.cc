#include "win32/user32/gtk/message_box.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "win32/user32/dialog.h"

namespace win32::display {
namespace {

const char* ButtonLabel(int id) {
  switch (id) {
    case IDCANCEL:
      return "Cancel";
    case IDABORT:
      return "_Abort";
    case IDRETRY:
      return "_Retry";
    case IDIGNORE:
      return "_Ignore";
    case IDYES:
      return "_Yes";
    case IDNO:
      return "_No";
    default:
      return "OK";
  }
}

// What closing the box (Escape, the window's close button) answers, as on Windows: Cancel
// where there is one, OK for a box with OK alone, nothing otherwise (the box stays).
int CloseAnswer(unsigned type) {
  if (std::ranges::count(MessageBoxButtons(type), IDCANCEL)) return IDCANCEL;
  return (type & 0xF) == MB_OK ? IDOK : 0;
}

GtkMessageType MessageTypeOf(unsigned type) {
  switch (type & 0xF0) {
    case MB_ICONERROR:
      return GTK_MESSAGE_ERROR;
    case MB_ICONQUESTION:
      return GTK_MESSAGE_QUESTION;
    case MB_ICONWARNING:
      return GTK_MESSAGE_WARNING;
    case MB_ICONINFORMATION:
      return GTK_MESSAGE_INFO;
    default:
      return GTK_MESSAGE_OTHER;
  }
}

struct OpenBox {
  std::shared_ptr<BoxAnswer> answer;
  unsigned type;
};

void OnBoxResponse(GtkDialog* dialog, int response, OpenBox* box) {
  int answer = response > 0 ? response : CloseAnswer(box->type);
  if (answer == 0) return;
  box->answer->Set(answer);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void OnBoxDestroyed(GtkWidget*, OpenBox* box) {
  // Destroyed without an answer (its display went away): the default button answers.
  box->answer->Set(host->message_box_default_answer(box->type));
  delete box;
}

}  // namespace

void OpenMessageBox(GtkWindow* parent, const std::string& text, const std::string& caption,
                    unsigned type, std::shared_ptr<BoxAnswer> answer) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, MessageTypeOf(type),
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  if (type & (MB_TOPMOST | MB_SYSTEMMODAL)) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  for (int id : MessageBoxButtons(type)) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), ButtonLabel(id), id);
  }
  int default_id = host->message_box_default_answer(type);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), default_id);
  auto* box = new OpenBox{std::move(answer), type};
  g_signal_connect(dialog, "response", G_CALLBACK(&OnBoxResponse), box);
  g_signal_connect(dialog, "destroy", G_CALLBACK(&OnBoxDestroyed), box);
  gtk_widget_show_all(dialog);
  // Return presses the focused button: focus the default one, as Windows does.
  if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), default_id)) {
    gtk_widget_grab_focus(button);
  }
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace win32::display
