#include "jet/engine.h"
#include "jet/patron.h"
namespace tellavo::jet {
void Engine::createTable(const TableDef&) {
    throw JetError("todo");
}
void Engine::initialiseNewFile(FileFormat) {
    throw JetError("todo");
}
std::unique_ptr<Database> Database::create(const QString&, FileFormat) {
    throw JetError("todo");
}
}  // namespace tellavo::jet
