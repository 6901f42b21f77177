// FORMSYS: the system transfer (DOS system files and COMMAND.COM onto the
// new diskette) and the location of the command processor.
#include "main/program.hpp"
#include "platform/services.hpp"

namespace vellidor {

// Not built yet: no transfer is offered.
void SYSTEM_DISK() {}

}  // namespace vellidor
