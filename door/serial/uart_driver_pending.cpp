// Placeholder driver entry points (weak) until the UART driver lands.
#include "door/serial/com.h"

#define PENDING __attribute__((weak))
PENDING void ComOpen(int16_t) {}
PENDING void ComClose() {}
PENDING void ComSetParams(int32_t, int16_t, int16_t, int16_t) {}
PENDING bool ComCharReady() { return false; }
PENDING int16_t ComReadChar() { return -1; }
PENDING void ComSendChar(uint8_t) {}
PENDING bool ComCarrier() { return false; }
PENDING ComDriverState ComDriver;
