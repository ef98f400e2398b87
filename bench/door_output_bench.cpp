// Hot paths of the door's output on the model PC, with no line attached: what DoorWrite costs
// the sysop's side alone (the local ANSI interpreter and text video memory), for plain text
// and for text full of colour changes, with the console set up as in a running door.
#include <benchmark/benchmark.h>

#include "door/door.h"
#include "platform/console.h"
#include "platform/pc/machine.h"

namespace {

void LocalCaller() {
  pc::SetHostHooks(pc::HostHooks{});
  pc::Reset();
  ConsoleInit();
  SnowCheck = false;  // as DoorInit leaves it: a running door writes without retrace waits
  DoorState = DoorStateRecord{};
  DoorState.BaudRate = 0;  // a local caller: the sysop's screen only
  DoorState.AnsiEnabled = true;
}

void PlainText(benchmark::State& state) {
  LocalCaller();
  Text text;
  for (int i = 0; i < 255; ++i) text.Append(static_cast<char>('A' + i % 26));
  for (auto _ : state) DoorWrite(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 255);
}
BENCHMARK(PlainText);

void ColourChanges(benchmark::State& state) {
  LocalCaller();
  int16_t colour = 0;
  for (auto _ : state) {
    DoorSetColor(static_cast<int16_t>(colour++ & 15), 0);
    DoorWrite("word ");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(ColourChanges);

}  // namespace
