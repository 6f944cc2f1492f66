/** The program's version: the project's VERSION in the top CMakeLists.txt. */
export const PROJECT_VERSION: string;
/** The version one patch above the program's. */
export function nextPatch(version?: string): string;
