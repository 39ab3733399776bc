/*
 * Starts the platform with the emulated box, then runs the program.
 */
#include "box/emulated_box.h"
#include "platform/process.h"
#include "tarvik/main_flow.h"

int main(int argc, char** argv) {
  platform::Start(argc, argv, CreateEmulatedBox);
  tarvik::TarvikMain();
}
