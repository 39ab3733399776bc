/*
 * Starts the platform with the emulated box's factory, then runs VeltarMain.
 */
#include "box/emulated_box.h"
#include "platform/process.h"
#include "veltar/main_flow.h"

int main(int argc, char** argv) {
  platform::Start(argc, argv, &CreateEmulatedBox);
  veltar::VeltarMain();
}
