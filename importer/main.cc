#include "importer/import_driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::StartProcess(argc, argv);
  userkit::RunImport();
}
