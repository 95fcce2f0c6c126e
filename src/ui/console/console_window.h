#pragma once

namespace velquor {

// Makes the start-up window open the console window (TCustomerForm) after a successful login.
void InstallConsoleWindow();

}  // namespace velquor
