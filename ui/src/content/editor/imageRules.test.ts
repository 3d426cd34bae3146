import { describe, expect, it } from 'vitest';
import { checkImageFile, ImageFileError, MAX_IMAGE_BYTES } from './imageFile';
import { aspectRatio, resizedSize } from './imageResize';
import { imageReference, resolveImageUrl, setMediaPrefix } from './mediaUrl';

describe('image files', () => {
  it.each([
    [{ type: 'image/png', size: 10 }, 'png'],
    [{ type: 'image/jpeg', size: 10, name: 'a.jpeg' }, 'jpg'],
    [{ type: 'image/webp', size: MAX_IMAGE_BYTES }, 'webp'],
  ])('accepts %o as %s', (file, ext) => {
    expect(checkImageFile(file)).toBe(ext);
  });

  it.each([
    [{ type: 'image/bmp', size: 10 }, 'invalid_mime', '不支持的图片格式： image/bmp(仅支持 png/jpg/gif/webp)'],
    [{ type: '', size: 10, name: 'photo.jpg' }, 'invalid_mime', '不支持的图片格式： 未知(仅支持 png/jpg/gif/webp)'],
    [{ type: 'image/png', size: MAX_IMAGE_BYTES + 1 }, 'too_large', '图片过大(最大 20MB),当前 20.0MB'],
  ])('refuses %o', (file, code, message) => {
    try {
      checkImageFile(file);
      expect.unreachable();
    } catch (err) {
      expect(err).toBeInstanceOf(ImageFileError);
      expect((err as ImageFileError).code).toBe(code);
      expect((err as ImageFileError).message).toBe(message);
    }
  });
});

describe('resizing', () => {
  const start = { width: 200, aspect: 2 };
  it.each([
    [30, 10, 230, 115],
    [-30, 10, 170, 85],
    [10, 30, 230, 115],
    [-30, -50, 150, 75],
    [-500, 0, 50, 25],
  ])('moving by (%i, %i) gives %i×%i', (dx, dy, width, height) => {
    expect(resizedSize(start, dx, dy)).toEqual({ width, height });
  });

  it('takes the natural ratio, then the box, then square', () => {
    expect(aspectRatio({ width: 400, height: 100 }, { width: 10, height: 10 })).toBe(4);
    expect(aspectRatio({ width: 0, height: 0 }, { width: 30, height: 10 })).toBe(3);
    expect(aspectRatio({ width: 0, height: 0 }, { width: 0, height: 0 })).toBe(1);
  });
});

describe('media addresses', () => {
  it('shows references by display address and reads them back unchanged', () => {
    setMediaPrefix({ file: 'file:///lib/', display: 'asset://localhost/%2Flib%2F', encoded: true });
    const ref = 'media/abc.png';
    const shown = resolveImageUrl(ref);
    expect(shown).toBe('asset://localhost/%2Flib%2Fmedia%2Fabc.png');
    expect(imageReference(shown, null)).toBe(ref);
    expect(imageReference('file:///lib/media/abc.png', null)).toBe(ref);
    expect(imageReference('anything', ref)).toBe(ref);
    for (const pass of ['https://x.example/a.png', 'data:image/png;base64,AA', 'images/a.png'])
      expect(resolveImageUrl(pass)).toBe(pass);
  });
});
