// Whether the page's WebGL is drawn by a graphics card. Without one, browsers draw WebGL in
// software (SwiftShader, llvmpipe) and read every frame back for a compositor that also runs
// in software: a frame of a scrolling terminal then costs tens of milliseconds of waiting,
// and the emulator's default renderer draws several times faster.

const SOFTWARE_RENDERERS =
  /swiftshader|llvmpipe|softpipe|software rasterizer|microsoft basic render/i;

/** A WebGL renderer name that says the drawing is done in software. */
export function isSoftwareRenderer(name: string): boolean {
  return SOFTWARE_RENDERERS.test(name);
}

function rendererName(): string | null {
  if (typeof document === 'undefined') return null;
  let gl: WebGL2RenderingContext | null;
  try {
    gl = document.createElement('canvas').getContext('webgl2');
  } catch {
    return null;
  }
  if (!gl) return null;
  const info = gl.getExtension('WEBGL_debug_renderer_info');
  const name = gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) as unknown;
  gl.getExtension('WEBGL_lose_context')?.loseContext();
  return typeof name === 'string' ? name : '';
}

let known: boolean | undefined;

/** True when WebGL is there and drawn on a graphics card (asked once per page). */
export function webglDrawsOnGpu(): boolean {
  if (known === undefined) {
    const name = rendererName();
    known = name !== null && !isSoftwareRenderer(name);
  }
  return known;
}
