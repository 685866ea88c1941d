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
  p: ({ node: _node, ...props }) => <p className="my-[1.75px] whitespace-pre-wrap" {...props} />,
  ul: ({ node: _node, ...props }) => <ul className="my-[3.5px] list-disc space-y-[1.75px] pl-[14px]" {...props} />,
  ol: ({ node: _node, ...props }) => <ol className="my-[3.5px] list-decimal space-y-[1.75px] pl-[14px]" {...props} />,
  li: ({ node: _node, ...props }) => <li className="m-0" {...props} />,
  h1: ({ node: _node, ...props }) => <h1 className="my-[3.5px] text-[14px] font-semibold" {...props} />,
  h2: ({ node: _node, ...props }) => <h2 className="my-[3.5px] text-[13.5px] font-semibold" {...props} />,
  h3: ({ node: _node, ...props }) => <h3 className="my-[3.5px] text-[13px] font-semibold" {...props} />,
  strong: ({ node: _node, ...props }) => <strong className="font-semibold" {...props} />,
  em: ({ node: _node, ...props }) => <em className="italic" {...props} />,
  del: ({ node: _node, ...props }) => <del className="line-through opacity-70" {...props} />,
  a: ({ node: _node, ...props }) => <a {...props} target="_blank" rel="noopener noreferrer" className={LINK_LOOK} />,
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
  pre: ({ node: _node, ...props }) => (
    <pre
      className="my-[3.5px] overflow-x-auto whitespace-pre rounded-[7px] bg-black/[0.06] p-[7px] text-[12px] dark:bg-white/[0.08]"
      {...props}
    />
  ),
  hr: ({ node: _node, ...props }) => <hr className="my-[5.25px] border-0 border-t border-current opacity-20" {...props} />,
  blockquote: ({ node: _node, ...props }) => (
    <blockquote className="my-[3.5px] border-l-2 border-current pl-[7px] opacity-80" {...props} />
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
