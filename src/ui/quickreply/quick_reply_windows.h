#pragma once
// Puts the quick-reply windows into the console: installs the console's quick-reply factory so that its
// docked and floating copies are TFAQForm windows of this session.
namespace velquor {

class Client;

void InstallQuickReplyWindows(Client& client);

}  // namespace velquor
