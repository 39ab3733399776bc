// What each port answered during the search for the box, said on stderr
// when no box was found, so that a box of the wrong kind, one that stopped
// answering, and an absent port each show for what they are.
#pragma once

#include <cstdint>
#include <string>

// Forgets the notes of an earlier search (a run's start, tests).
void ClearSearchNotes();

// One identification attempt on COMn: the letter sent at the rate of the
// divisor and every byte that came back (empty: no reply). A port that
// could not be reached is noted with reached false.
void NoteAttempt(uint8_t portNumber, uint16_t divisor, uint8_t letter, bool reached,
                 const std::string& reply);

// A port left out of the search because of its kind setting.
void NoteNotSearched(uint8_t portNumber);

// The stderr lines, one for each port the notes name, COM1 first.
void ReportSearch();

// A reply as the report shows it: quoted printable text, other bytes as
// \xNN, at most 16 bytes.
std::string ShownReply(const std::string& reply);
