import { describe, expect, it } from 'vitest';
import { isSoftwareRenderer, webglDrawsOnGpu } from './gpuDrawing';

describe('whether WebGL is drawn by a graphics card', () => {
  it('knows the software renderers by the names browsers give them', () => {
    const cases: [string, boolean][] = [
      [
        'ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)',
        true,
      ],
      ['llvmpipe (LLVM 15.0.6, 256 bits)', true],
      ['Mesa softpipe', true],
      ['Google SwiftShader', true],
      ['ANGLE (Microsoft, Microsoft Basic Render Driver Direct3D11 vs_5_0 ps_5_0)', true],
      ['ANGLE (Intel, Mesa Intel(R) UHD Graphics 620 (KBL GT2), OpenGL 4.6)', false],
      ['NVIDIA GeForce RTX 3060/PCIe/SSE2', false],
      ['AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)', false],
      ['Apple GPU', false],
    ];
    for (const [name, software] of cases) expect(isSoftwareRenderer(name), name).toBe(software);
  });

  it('a page without WebGL has none to draw with', () => {
    expect(webglDrawsOnGpu()).toBe(false); // jsdom: no WebGL context
  });
});
