// The texts of the record manager's statuses (rm_status.h), one row per
// status this engine answers: what the status says, whichever engine
// answers it. What a user of a program should do about one is the
// program's own advice (kdxutil keeps its own beside its messages).
// Success and the statuses only other engines answer have no row.
#ifndef KDX_RECMGR_STATUS_TEXTS_H_
#define KDX_RECMGR_STATUS_TEXTS_H_

#include "frame/code_table.h"

namespace kdx {

CodeTable RecordManagerStatuses();

}  // namespace kdx

#endif  // KDX_RECMGR_STATUS_TEXTS_H_
