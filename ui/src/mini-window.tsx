import { MiniWindowApp } from './MiniWindowApp';
import { startPage } from './startPage';

startPage(<MiniWindowApp />);
