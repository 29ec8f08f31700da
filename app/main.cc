#include "app/installer_main.h"

int main(int argc, char** argv) {
  return RunInstaller(argc, argv);
}
