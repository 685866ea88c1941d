import type { ReactElement } from 'react';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { classNames } from '../../lib/classNames';

const LINK_LOOK =
  'text-indigo-500 underline decoration-indigo-500/30 underline-offset-2 hover:decoration-indigo-500 dark:text-indigo-400 dark:decoration-indigo-400/30 dark:hover:decoration-indigo-400';
const CODE_LOOK = 'rounded-[3.5px] bg-black/[0.06] px-[3.5px] font-mono text-[12px] dark:bg-white/[0.08]';

// Element looks of a message. The renderer keeps its safe defaults: HTML written in a message
// stays literal text, and an address with a scheme other than http(s), irc(s), mailto or xmpp
// is emptied.
const components: Components = {
  p: ({ node: _node, className, ...props }) => <p className={classNames('my-[1.75px] whitespace-pre-wrap', className)} {...props} />,
  ul: ({ node: _node, className, ...props }) => <ul className={classNames('my-[3.5px] list-disc space-y-[1.75px] pl-[14px]', className)} {...props} />,
  ol: ({ node: _node, className, ...props }) => <ol className={classNames('my-[3.5px] list-decimal space-y-[1.75px] pl-[14px]', className)} {...props} />,
  li: ({ node: _node, className, ...props }) => <li className={classNames('m-0', className)} {...props} />,
  h1: ({ node: _node, className, ...props }) => <h1 className={classNames('my-[3.5px] text-[14px] font-semibold', className)} {...props} />,
  h2: ({ node: _node, className, ...props }) => <h2 className={classNames('my-[3.5px] text-[13.5px] font-semibold', className)} {...props} />,
  h3: ({ node: _node, className, ...props }) => <h3 className={classNames('my-[3.5px] text-[13px] font-semibold', className)} {...props} />,
  strong: ({ node: _node, className, ...props }) => <strong className={classNames('font-semibold', className)} {...props} />,
  em: ({ node: _node, className, ...props }) => <em className={classNames('italic', className)} {...props} />,
  del: ({ node: _node, className, ...props }) => <del className={classNames('line-through opacity-70', className)} {...props} />,
  a: ({ node: _node, className, ...props }) => (
    <a {...props} target="_blank" rel="noopener noreferrer" className={classNames(LINK_LOOK, className)} />
  ),
  // A message never makes the page fetch from an outside address: an image is drawn as a link
  // to it, showing its description (or, without one, the address).
  img: ({ src, alt }) => {
    const address = typeof src === 'string' ? src : '';
    return (
      <a href={address} target="_blank" rel="noopener noreferrer" className={LINK_LOOK} data-image-link>
        {alt || address}
      </a>
    );
  },
  code: ({ node: _node, className, ...props }) => <code className={classNames(CODE_LOOK, className)} {...props} />,
  pre: ({ node: _node, className, ...props }) => (
    <pre
      className={classNames(
        'my-[3.5px] overflow-x-auto whitespace-pre rounded-[7px] bg-black/[0.06] p-[7px] text-[12px] dark:bg-white/[0.08]',
        className,
      )}
      {...props}
    />
  ),
  hr: ({ node: _node, className, ...props }) => <hr className={classNames('my-[5.25px] border-0 border-t border-current opacity-20', className)} {...props} />,
  blockquote: ({ node: _node, className, ...props }) => (
    <blockquote className={classNames('my-[3.5px] border-l-2 border-current pl-[7px] opacity-80', className)} {...props} />
  ),
};

const remarkPlugins = [remarkGfm];

export interface MessageMarkdownProps {
  content: string;
  isMarkdown?: boolean;
  className?: string;
}

/** The text of one Feishu message: Markdown with the GitHub extensions when marked so, else as typed. */
export function MessageMarkdown({ content, isMarkdown = false, className = '' }: MessageMarkdownProps): ReactElement {
  if (!isMarkdown) return <span className={className}>{content}</span>;
  return (
    <div className={className}>
      <Markdown remarkPlugins={remarkPlugins} components={components}>
        {content}
      </Markdown>
    </div>
  );
}
