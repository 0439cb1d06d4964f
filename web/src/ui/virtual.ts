// Which rows of a long list to draw: those in view plus a few either side, always as many
// (fewer only in a shorter list). A row keyed by its index modulo that number then keeps its
// element while the list scrolls: the key that leaves at one end comes back at the other.
export function visibleRange(scrollTop: number, viewport: number, rowHeight: number, count: number, overscan = 6) {
  const size = Math.min(count, Math.ceil(viewport / rowHeight) + 1 + 2 * overscan);
  const first = Math.max(0, Math.min(Math.floor(scrollTop / rowHeight) - overscan, count - size));
  return { first, last: first + size };
}
