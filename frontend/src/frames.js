// Runs fn once, on the next frame, or after 100 ms when the window gets no frames (a hidden or
// off-screen window draws none: the program's window starts hidden, and snapshots read it).
// Returns a function that cancels the call.
export function onNextFrame(fn) {
  let frame = 0, timer = 0;
  const cancel = () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
  const run = () => {
    cancel();
    fn();
  };
  frame = requestAnimationFrame(run);
  timer = setTimeout(run, 100);
  return cancel;
}
