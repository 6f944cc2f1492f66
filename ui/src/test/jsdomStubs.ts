// What jsdom lacks and an emulator view asks for at start-up.

/** A media query list that never matches, where jsdom has none. */
export function stubMatchMedia(): void {
  window.matchMedia ??= ((q: string) => ({
    matches: false,
    media: q,
    addListener() {},
    removeListener() {},
    addEventListener() {},
    removeEventListener() {},
  })) as unknown as typeof window.matchMedia;
}
