// Quill with the formats the document model knows: the size whitelist and an
// image that keeps its media reference beside its display address.
import Quill from 'quill';
import { imageReference, resolveImageUrl } from './mediaUrl';

export const FONT_SIZES = ['8px', '10px', '12px', '14px', '16px', '18px', '20px', '24px', '28px', '32px', '36px', '48px', '72px'];

type ImageClass = {
  new (...args: never[]): { domNode: Node };
  create(value: unknown): Node;
  blotName: string;
};

let registered = false;

export function registerQuillFormats(): typeof Quill {
  if (registered) return Quill;
  registered = true;

  const Size = Quill.import('attributors/style/size') as { whitelist: string[] | undefined };
  Size.whitelist = FONT_SIZES;
  Quill.register(Size as never, true);

  const BaseImage = Quill.import('formats/image') as unknown as ImageClass;
  class MediaImage extends BaseImage {
    static create(value: unknown): Node {
      const node = super.create(value) as HTMLImageElement;
      if (typeof value === 'string') {
        node.setAttribute('src', resolveImageUrl(value));
        if (value.startsWith('media/')) node.setAttribute('data-relative-path', value);
      }
      return node;
    }

    static value(node: HTMLImageElement): string {
      return imageReference(node.getAttribute('src') ?? '', node.getAttribute('data-relative-path'));
    }
  }
  Quill.register(MediaImage as never, true);
  return Quill;
}

export const TOOLBAR = [
  [{ header: [1, 2, false] }],
  // false is "no size": the picker then reads 字号 rather than the first size.
  [{ size: [false, ...FONT_SIZES] }],
  ['bold', 'italic', 'underline'],
  [{ list: 'ordered' }, { list: 'bullet' }],
  ['link', 'image'],
  ['clean'],
];
