// A shell reports its working directory with OSC 7, usually as
// file://host/path (percent-encoded), sometimes as a bare path.

const DRIVE_PATH = /^[A-Za-z]:/;

/** Returns the reported directory, or null when the report is not understood. */
export function parseOsc7(report: string): string | null {
  let path: string;
  if (report.startsWith('file://')) {
    try {
      path = decodeURIComponent(new URL(report).pathname);
    } catch {
      return null;
    }
    if (/^\/[A-Za-z]:/.test(path)) path = path.slice(1);
  } else if (report.startsWith('/') || DRIVE_PATH.test(report)) {
    path = report;
  } else {
    return null;
  }
  return path.length > 0 ? path : null;
}
