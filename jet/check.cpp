#include "jet/engine.h"
namespace tellavo::jet {
CheckReport checkDatabase(const QString&) {
    return {};
}
}  // namespace tellavo::jet
