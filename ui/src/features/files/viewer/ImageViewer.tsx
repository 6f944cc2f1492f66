import { Maximize2, ZoomIn, ZoomOut } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { CHECKERBOARD, sizeKb, useObjectUrl } from './shared';

const MIN_ZOOM = 0.1;
const MAX_ZOOM = 5;
const clamp = (z: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));

interface Zoom {
  zoom: number;
  fit: boolean;
}

export function ImageViewer({
  data,
  mimeType,
  remotePath,
}: {
  data: readonly number[];
  mimeType: string;
  remotePath: string;
}) {
  const bytes = useMemo(() => new Uint8Array(data), [data]);
  const name = remotePath.slice(remotePath.lastIndexOf('/') + 1);
  const [{ zoom, fit }, setZoom] = useState<Zoom>({ zoom: 1, fit: true });
  const areaRef = useRef<HTMLDivElement>(null);
  const img = useRef<HTMLImageElement>(null);
  useObjectUrl(img, bytes, mimeType || 'image/png');

  // React's wheel listeners are passive, so the default can only be kept from here.
  useEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey && !e.metaKey) return;
      e.preventDefault();
      const factor = e.deltaY > 0 ? 0.9 : 1.1;
      setZoom((z) => ({ fit: false, zoom: clamp(z.zoom * factor) }));
    };
    area.addEventListener('wheel', onWheel, { passive: false });
    return () => area.removeEventListener('wheel', onWheel);
  }, []);

  const tool =
    'flex cursor-pointer items-center rounded border-0 bg-transparent p-1 text-(--text-secondary)';
  return (
    <div className="flex h-full flex-col">
      <div className="flex items-center gap-2 bg-(--bg-surface-subtle) px-2 py-1 text-xs">
        <span className="text-(--text-primary)">{name}</span>
        <span className="text-(--text-tertiary)">{sizeKb(data.length)}</span>
        <div className="flex-1" />
        <button
          type="button"
          title="축소"
          className={tool}
          onClick={() => setZoom((z) => ({ fit: false, zoom: Math.max(z.zoom / 1.25, MIN_ZOOM) }))}
        >
          <ZoomOut size={14} />
        </button>
        <span data-zoom-label="" className="w-10 text-center text-(--text-secondary)">
          {fit ? 'Fit' : `${Math.round(zoom * 100)}%`}
        </span>
        <button
          type="button"
          title="확대"
          className={tool}
          onClick={() => setZoom((z) => ({ fit: false, zoom: Math.min(z.zoom * 1.25, MAX_ZOOM) }))}
        >
          <ZoomIn size={14} />
        </button>
        <button
          type="button"
          title="화면에 맞추기"
          className={tool}
          onClick={() => setZoom({ fit: true, zoom: 1 })}
        >
          <Maximize2 size={14} />
        </button>
      </div>
      <div
        ref={areaRef}
        data-image-area=""
        className="flex min-h-0 flex-1 items-center justify-center overflow-auto"
        style={{ background: CHECKERBOARD }}
      >
        <img
          ref={img}
          alt={name}
          draggable={false}
          className="object-contain"
          style={
            fit
              ? { maxWidth: '100%', maxHeight: '100%' }
              : {
                  width: `${zoom * 100}%`,
                  maxWidth: 'none',
                  imageRendering: zoom > 2 ? 'pixelated' : undefined,
                }
          }
        />
      </div>
    </div>
  );
}
