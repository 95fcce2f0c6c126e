// Sending from the chat pane. The console window already routes the editor's send key, its typing measure
// and the quick-reply window's choice here; what each does with the chat comes with the chat pane's sending.
#include "ui/console/chat_pane.h"

namespace velquor {

void TChatPane::SendChatMessage() {}

void TChatPane::SendTypingNotice(bool) {}

void TChatPane::InsertQuickReply(bool, const std::string&) {}

}  // namespace velquor
