// Which picked, pasted or dropped files the editor stores, and under which
// extension. The media store names files by hash + extension, so the
// extension must be settled before the bytes go out.

export const MAX_IMAGE_BYTES = 20 * 1024 * 1024;

export const IMAGE_PICKER_ACCEPT = 'image/png,image/jpeg,image/gif,image/webp';

const TYPE_EXTENSIONS: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/jpg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
};

const NAME_EXTENSIONS: Record<string, string> = { jpg: 'jpg', jpeg: 'jpg', png: 'png', gif: 'gif', webp: 'webp' };

export class ImageFileError extends Error {
  constructor(
    message: string,
    readonly code: 'invalid_mime' | 'too_large',
  ) {
    super(message);
    this.name = 'ImageFileError';
  }
}

/** The extension to store the file under; throws ImageFileError when the file is refused. */
export function checkImageFile(file: { type: string; size: number; name?: string }): string {
  const type = file.type ?? '';
  if (!(type in TYPE_EXTENSIONS)) {
    throw new ImageFileError(`不支持的图片格式： ${type || '未知'}(仅支持 png/jpg/gif/webp)`, 'invalid_mime');
  }
  if (file.size > MAX_IMAGE_BYTES) {
    const mb = (file.size / 1024 / 1024).toFixed(1);
    throw new ImageFileError(`图片过大(最大 20MB),当前 ${mb}MB`, 'too_large');
  }
  return imageExtension(type, file.name ?? '');
}

export function imageExtension(type: string, name: string): string {
  const fromType = TYPE_EXTENSIONS[type];
  if (fromType) return fromType;
  const match = /\.([A-Za-z0-9]{2,5})$/.exec(name);
  const fromName = match ? NAME_EXTENSIONS[match[1].toLowerCase()] : undefined;
  return fromName ?? 'png';
}

/** The file's bytes as base64, the form the bridge carries them in. */
export function fileToBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(reader.error ?? new Error('读取图片失败'));
    reader.onload = () => {
      const url = String(reader.result ?? '');
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.readAsDataURL(file);
  });
}

/** The first clipboard item that is an image file, in clipboard order. */
export function firstImageFile(data: DataTransfer | null): File | null {
  if (!data) return null;
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind === 'file' && item.type.startsWith('image/')) {
      const file = item.getAsFile();
      if (file) return file;
    }
  }
  return null;
}
