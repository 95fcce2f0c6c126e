#pragma once
// The console builds its dialogs through factories and holds them by their small interfaces; the tests drive
// the tool windows behind them.
#include "ui/console/customer_form.h"
#include "ui/tools/guest_name_form.h"
#include "ui/tools/transfer_form.h"

namespace velquor::test {

inline TGuestNameForm* GuestDialog(const TCustomerForm& form) {
  return dynamic_cast<TGuestNameForm*>(form.GuestForm());
}

inline TTransferForm* TransferDialog(TCustomerForm& form) {
  return dynamic_cast<TTransferForm*>(form.TransferForm());
}

}  // namespace velquor::test
