/*
 * Shows a text file page by page: ShowHelp copies lines to the console until a page break line,
 * where NextPage waits for a key and clears the screen.
 */
#include "common/help_pager.h"

#include "common/run_state.h"
#include "common/say.h"
#include "platform/console.h"
#include "platform/data_directory.h"
#include "platform/dos_file.h"

namespace {

const char kPageBreak[] = "\xFF";

// Leaves the key in LastKey, which ShowHelp's loop tests for ESC. The call ahead of that loop also
// replaces a key left from earlier.
void NextPage() {
  LastKey = ReadKey();
  ClearScreen();
}

}  // namespace

void ShowHelp(const std::string& databaseDir, const std::string& fileName) {
  DosTextFile help;
  if (!help.OpenForReading(databaseDir + fileName, platform::DataFileHint())) {
    SayLine(" Файл справки потерян."_866);
    ExitStatus += 128;
    return;
  }
  SayLine(" Справка по программе. Составлена разработчиками программатора."_866);
  SayLine(" После просмотра страницы, нажать любую клавишу ( ESC - выход )."_866);
  NextPage();
  for (;;) {
    if (help.AtEnd() || LastKey == KeyEsc) {
      Say("\n\r");
      SayLine(" Конец!"_866);
      help.Close();
      return;
    }
    std::string line = help.ReadLine();
    if (line == kPageBreak) {
      NextPage();
    } else {
      SayOutside(line);
      SayLine();
    }
  }
}
