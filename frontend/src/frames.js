// Runs fn once, on the next frame, or after 100 ms when the window gets no frames (a hidden or
// off-screen window draws none: the program's window starts hidden, and snapshots read it).
export function onNextFrame(fn) {
  let frame = 0, timer = 0;
  const run = () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    fn();
  };
  frame = requestAnimationFrame(run);
  timer = setTimeout(run, 100);
}
