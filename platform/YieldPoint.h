#pragma once
// The framework's cooperative yield point: long loops pass it so that other threads get a turn.
// It never runs the event loop.

void YieldPoint();
